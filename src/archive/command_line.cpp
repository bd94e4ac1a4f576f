/*
 * Turns an argument list into a CommandLine by matching each argument against the modes, flags and
 * value options its caller passes in, and answers lookups on the result. A parse starts by
 * clearing the output and stops at the first usage error, leaving there what was read before it.
 * The code page option is applied separately, from an already parsed CommandLine.
 */
#include "archive/command_line.h"

#include <algorithm>

#include "archive/name_rules.h"
#include "archive/names.h"

namespace {

Status usageError(std::string text) { return Status::Error(Status::Code::Usage, std::move(text)); }

// The value option that arg gives, as "--opt" or "--opt=VALUE"; nullptr for
// none.
const ValueOption* valueOptionOf(const CommandLineOptions& options, const std::string& arg) {
  for (const ValueOption& v : options.valueOptions) {
    // The "=" belongs to the prefix, so with an option "--out" the argument "--output=x" does not
    // match.
    if (arg == v.option || arg.rfind(v.option + "=", 0) == 0) return &v;
  }
  return nullptr;
}

}  // namespace

Status parseCommandLine(const std::vector<std::string>& args, const CommandLineOptions& options,
                        CommandLine* out) {
  *out = CommandLine{};
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // An empty argument and a lone "-" are operands too, not options.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      out->operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--help" || arg == "-h") {
      out->help = true;
      // Returns at once: later arguments go unchecked, though an error before this one has already
      // been returned.
      return Status::Ok();
    } else if (arg == "--version") {
      out->version = true;
      return Status::Ok();
    } else if (std::find(options.modes.begin(), options.modes.end(), arg) != options.modes.end()) {
      // Repeating the same mode is accepted; only two different ones clash.
      if (!out->mode.empty() && out->mode != arg) {
        return usageError(out->mode + " and " + arg + " cannot be given together");
      }
      out->mode = arg;
    } else if (std::find(options.flags.begin(), options.flags.end(), arg) != options.flags.end()) {
      if (std::find(out->flags.begin(), out->flags.end(), arg) == out->flags.end()) {
        out->flags.push_back(arg);
      }
    } else if (const ValueOption* taking = valueOptionOf(options, arg)) {
      std::string value;
      if (arg == taking->option) {
        if (i + 1 == args.size()) return usageError(arg + " needs " + taking->valueName);
        // The next argument is taken whatever it looks like, even "--" or "--help".
        value = args[++i];
      } else {
        value = arg.substr(taking->option.size() + 1);
      }
      // Since empty values are refused here, an empty string from valueOf means the option was not
      // given.
      if (value.empty()) return usageError(taking->option + " needs " + taking->valueName);
      out->values[taking->option].push_back(std::move(value));
    } else {
      return usageError("unknown option " + escapeName(arg, true));
    }
  }
  return Status::Ok();
}

const std::vector<std::string>& CommandLine::valuesOf(std::string_view option) const {
  // Static, because a reference to it is returned.
  static const std::vector<std::string> kNone;
  auto it = values.find(option);
  return it == values.end() ? kNone : it->second;
}

std::string CommandLine::valueOf(std::string_view option) const {
  const std::vector<std::string>& given = valuesOf(option);
  // The last value given wins.
  return given.empty() ? std::string() : given.back();
}

Status readNamesAsCommandLineSays(const CommandLine& args) {
  const std::string value = args.valueOf(kCodePageOption.option);
  if (value.empty()) return Status::Ok();
  // A code page is a number: one that names none is the system's to refuse.
  const bool digits = value.size() <= 9 && value.find_first_not_of("0123456789") == value.npos;
  if (!digits) {
    return usageError(kCodePageOption.option + " takes " + kCodePageOption.valueName +
                      " (as 932), not \"" + escapeName(value, true) + "\"");
  }
  // At most nine digits, so 999999999 at the largest, which fits a 32-bit int: stoi cannot throw.
  const int number = std::stoi(value);
  // 0 is no code page (readNamesInCodePage takes it to choose none).
  if (number == 0) return usageError(kCodePageOption.option + " 0: no such code page here");
  return readNamesInCodePage(number);
}
