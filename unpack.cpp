// unpack: lists an archive's entries and extracts their data, so that
// replacement files can be made from the originals.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "archive/console.h"
#include "archive/default_archive.h"
#include "archive/extract.h"

namespace {

const std::string kUsage =
    std::string(
        "usage: unpack --list [archive]     list the entries: name, size, position,\n"
        "                                   and \"replaced\" when gameFiles/ holds a replacement\n"
        "       unpack [archive] [folder]   extract every entry into folder (default extracted)\n"
        "The archive defaults to ") +
    kDefaultArchive + ". Existing files are never overwritten.";

}  // namespace

int main(int argc, char** argv) {
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);  // a closed pipe shows in the exit status instead
#endif
#ifdef SIGXFSZ
  std::signal(SIGXFSZ, SIG_IGN);  // a file-size limit fails the write instead of killing us
#endif
  Console console(stdout, stderr, "unpack", kUsage);
  auto usageError = [&](const std::string& text) {
    console.error(text);
    console.usage();
    return 2;
  };
  bool list = false;
  std::vector<std::string> operands;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      console.line(kUsage);
      return console.outFailed() ? 1 : 0;
    }
    if (arg == "--version") {
      console.line("unpack " REPACK_VERSION);
      return console.outFailed() ? 1 : 0;
    }
    if (arg == "--list") {
      list = true;
    } else if (arg.size() > 1 && arg[0] == '-' && operands.empty()) {
      return usageError("unknown option " + arg);
    } else {
      operands.push_back(arg);
    }
  }
  if (operands.size() > (list ? 1u : 2u)) return usageError("too many arguments");
  // An empty folder would put every file at the root of the file system.
  if (operands.size() > 1 && operands[1].empty()) return usageError("the folder is an empty name");
  std::string archivePath = operands.empty() ? kDefaultArchive : operands[0];
  if (list) {
    listArchive(archivePath, console);
  } else {
    extractArchive(archivePath, operands.size() > 1 ? operands[1] : "extracted", console);
  }
  console.reportOutFailure();
  return console.failed() ? 1 : 0;
}
