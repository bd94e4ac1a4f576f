#include "archive/command_line.h"

#include <algorithm>

#include "archive/names.h"

namespace {

Status usageError(std::string text) { return Status::Error(Status::Code::Usage, std::move(text)); }

}  // namespace

Status parseCommandLine(const std::vector<std::string>& args, const CommandLineOptions& options,
                        CommandLine* out) {
  *out = CommandLine{};
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      out->operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--help" || arg == "-h") {
      out->help = true;
      return Status::Ok();
    } else if (arg == "--version") {
      out->version = true;
      return Status::Ok();
    } else if (std::find(options.modes.begin(), options.modes.end(), arg) != options.modes.end()) {
      if (!out->mode.empty() && out->mode != arg) {
        return usageError(out->mode + " and " + arg + " cannot be given together");
      }
      out->mode = arg;
    } else if (std::find(options.flags.begin(), options.flags.end(), arg) != options.flags.end()) {
      if (std::find(out->flags.begin(), out->flags.end(), arg) == out->flags.end()) {
        out->flags.push_back(arg);
      }
    } else if (!options.valueOption.empty() &&
               (arg == options.valueOption || arg.rfind(options.valueOption + "=", 0) == 0)) {
      std::string value;
      if (arg == options.valueOption) {
        if (i + 1 == args.size()) return usageError(arg + " needs " + options.valueName);
        value = args[++i];
      } else {
        value = arg.substr(options.valueOption.size() + 1);
      }
      if (value.empty()) return usageError(options.valueOption + " needs " + options.valueName);
      out->values.push_back(std::move(value));
    } else {
      return usageError("unknown option " + escapeName(arg, true));
    }
  }
  return Status::Ok();
}
