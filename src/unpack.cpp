// unpack: lists an archive's entries, extracts their data, so that
// replacement files can be made from the originals, and checks an archive.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "archive/command_line.h"
#include "archive/console.h"
#include "archive/default_archive.h"
#include "archive/extract.h"
#include "archive/file.h"
#include "archive/printed.h"
#include "archive/selection.h"
#include "archive/unpack_messages.h"

namespace {

// A pattern as the shell that starts the program takes it: cmd keeps single
// quotes as they are, and then the pattern matches nothing.
#ifdef _WIN32
const std::string kQuotedExample = "\"text/**\"";
#else
const std::string kQuotedExample = "'text/**'";
#endif

const std::string kUsage =
    std::string(
        "usage: unpack --list [--include GLOB]... [archive]\n"
        "           list the entries, a line each, with tabs between: name, size, position,\n"
        "           what repack would do now (replaced, unchanged, blocked or nothing;\n"
        "           beside a patch also other version, missing or damaged), and\n"
        "           \"modded\" when the journal shows its fields changed\n"
        "       unpack [--include GLOB]... [archive] [folder]\n"
        "           extract the entries into folder (default extracted); a file already\n"
        "           there with the same bytes counts as done, any other is never overwritten\n"
        "       unpack --originals [--include GLOB]... [archive] [folder]\n"
        "           the same, with each entry as it was before the first run of repack that\n"
        "           the journal records: the originals of a modded archive\n"
        "       unpack --check [archive]\n"
        "           check the archive: entries outside it, shared and dead space, journal\n"
        "       unpack --help | --version\n"
        "--code-page N (any of the above, on Linux) reads names that are no UTF-8 in code\n"
        "page N (932 for Shift-JIS), as Windows would.\n"
        "--include takes the entries whose name matches GLOB (repeatable): * and ? stay\n"
        "inside a folder, ** crosses folders, [...] is a class; e.g. --include ") +
    kQuotedExample + ".\nThe archive defaults to " + kDefaultArchive + ".";

}  // namespace

int main(int argc, char** rawArgv) {
  // A window opened for this program alone waits for Enter at the end.
  PauseAtExit pause;
  bufferStandardStreams();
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
  const std::vector<std::string> argv = commandLineArguments(argc, rawArgv);
  CommandLine args;
  Status s =
      parseCommandLine({argv.begin() + 1, argv.end()},
                       {{"--list", "--check", "--originals"},
                        {{"--include", "a pattern"}, kCodePageOption},
                        {}},
                       &args);
  if (!s.ok()) return usageError(s.message());
  if (args.help || args.version) {
    console.line(args.help ? kUsage : "unpack " REPACK_VERSION);
    console.flush();
    return console.outFailed() ? 1 : 0;
  }
  // Before anything reads a name.
  s = readNamesAsCommandLineSays(args);
  if (!s.ok()) return usageError(s.message());
  enum class Mode { Extract, Originals, List, Check };
  const Mode mode = args.mode == "--list"        ? Mode::List
                    : args.mode == "--check"     ? Mode::Check
                    : args.mode == "--originals" ? Mode::Originals
                                                 : Mode::Extract;
  const std::vector<std::string>& patterns = args.valuesOf("--include");
  const std::vector<std::string>& operands = args.operands;
  const bool extracts = mode == Mode::Extract || mode == Mode::Originals;
  if (operands.size() > (extracts ? 2u : 1u)) return usageError("too many arguments");
  if (mode == Mode::Check && !patterns.empty()) return usageError("--check takes no --include");
  // An empty folder would put every file at the root of the file system.
  if (operands.size() > 1 && operands[1].empty()) return usageError("the folder is an empty name");
  std::string archivePath = operands.empty() ? kDefaultArchive : operands[0];
  Selection selection(patterns);
  Printed<UnpackOutcome> printed(console);
  bool ok = false;
  switch (mode) {
    case Mode::List: {
      const ListReport listed = listArchive(archivePath, selection, printed);
      // The reader has all it wanted (unpack --list | head): not a failure,
      // whether the listing found it gone or the last lines, written out
      // now, do.
      console.flush();
      if (listed.readerGone || console.outClosed()) console.acceptClosedOut();
      ok = listed.ok();
      break;
    }
    case Mode::Check:
      ok = checkArchive(archivePath, printed).ok();
      break;
    case Mode::Extract:
    case Mode::Originals:
      ok = extractArchive(archivePath, operands.size() > 1 ? operands[1] : "extracted", selection,
                          printed, mode == Mode::Originals)
               .ok();
      break;
  }
  console.reportOutFailure();
  return ok && !console.outFailed() ? 0 : 1;
}
