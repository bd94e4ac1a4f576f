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
#include "archive/file_system.h"
#include "archive/printed.h"
#include "archive/process.h"
#include "archive/recap.h"
#include "archive/selection.h"
#include "archive/unpack_messages.h"
#include "archive/work_place.h"

namespace {

// A pattern as the shell that starts the program takes it: cmd keeps single
// quotes as they are, and then the pattern matches nothing.
#ifdef _WIN32
const std::string kQuotedExample = "\"text/**\"";
#else
const std::string kQuotedExample = "'text/**'";
#endif

// cmd hands "out dir\" over as out dir" (folderArgument).
#ifdef _WIN32
constexpr bool kCmdQuoting = true;
#else
constexpr bool kCmdQuoting = false;
#endif

const std::string kUsage =
    std::string(
        "usage: unpack --list [--include GLOB]... [archive]\n"
        "           list the entries, a line each, with tabs between: name, size, position,\n"
        "           what repack would do now (replaced, unchanged, blocked or nothing;\n"
        "           beside a patch also other version, missing or damaged), and\n"
        "           \"modded\" when the journal shows its fields changed (\"outdated\" where\n"
        "           a game's update changed it and its file is not written since)\n"
        "       unpack [--include GLOB]... [archive] [folder]\n"
        "           extract the entries into folder (default extracted); a file already\n"
        "           there with the same bytes counts as done, any other is never overwritten\n"
        "       unpack --originals [--include GLOB]... [archive] [folder]\n"
        "           the same, with each entry as it was before the first run of repack that\n"
        "           the journal records: the originals of a modded archive\n"
        "       unpack --updated FOLDER [archive]\n"
        "           after a game's update, extract the new versions of the entries it\n"
        "           changed among those your files replace (and those it moved) into FOLDER\n"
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
  // A window that closes at the end leaves a log beside the archive.
  const bool doubleClicked = startedByDoubleClick();
  if (doubleClicked) console.keepCopy();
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
                        {{"--include", "a pattern"}, {"--updated", "a folder"}, kCodePageOption},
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
  enum class Mode { Extract, Originals, List, Check, Updated };
  const std::string updatedInto = args.valueOf("--updated");
  if (!args.valuesOf("--updated").empty() && !args.mode.empty()) {
    return usageError("--updated takes no " + args.mode);
  }
  if (!args.valuesOf("--updated").empty() && updatedInto.empty()) {
    return usageError("the folder is an empty name");
  }
  const Mode mode = !updatedInto.empty()         ? Mode::Updated
                    : args.mode == "--list"      ? Mode::List
                    : args.mode == "--check"     ? Mode::Check
                    : args.mode == "--originals" ? Mode::Originals
                                                 : Mode::Extract;
  const std::vector<std::string>& patterns = args.valuesOf("--include");
  std::vector<std::string> operands = args.operands;
  const bool extracts =
      mode == Mode::Extract || mode == Mode::Originals || mode == Mode::Updated;
  if (operands.size() > (extracts ? 2u : 1u)) return usageError("too many arguments");
  if (mode == Mode::Check && !patterns.empty()) return usageError("--check takes no --include");
  if (mode == Mode::Updated && !patterns.empty()) {
    return usageError("--updated takes no --include");
  }
  if (mode == Mode::Updated && operands.size() > 1) return usageError("too many arguments");
  // An empty folder would put every file at the root of the file system.
  if (operands.size() > 1 && operands[1].empty()) return usageError("the folder is an empty name");
  if (operands.size() > 1) operands[1] = folderArgument(operands[1], kCmdQuoting);
  Whereabouts where;
  if (!workingFolder(&where.here).ok()) where.here = ".";
  WorkPlace place;
  std::string extractTo;
  s = placeUnpack(operands.empty() ? nullptr : &operands[0], where, systemFileSystem(), &place,
                  &extractTo);
  Printed<UnpackOutcome> printed(console);
  if (s.ok() && !place.found()) {
    UnpackOutcome o;
    o.event = UnpackEvent::NoArchive;
    o.severity = Severity::Error;
    o.names = place.lookedIn;
    printed.heard(o);
  } else if (!s.ok()) {
    console.error(s.message());
  }
  if (!s.ok() || !place.found()) {
    console.reportOutFailure();
    return 1;
  }
  const std::string& archivePath = place.archive;
  std::string log;
  if (doubleClicked && extracts && !logBeside(archivePath, "unpack", &log).ok()) log.clear();
  Selection selection(patterns);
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
    case Mode::Updated: {
      Recapped<UnpackOutcome> recapped(printed);
      ok = extractUpdated(archivePath, folderArgument(updatedInto, kCmdQuoting), recapped).ok();
      recapped.close(log);
      break;
    }
    case Mode::Extract:
    case Mode::Originals: {
      Recapped<UnpackOutcome> recapped(printed);
      ok = extractArchive(archivePath, operands.size() > 1 ? operands[1] : extractTo, selection,
                          recapped, mode == Mode::Originals)
               .ok();
      recapped.close(log);
      break;
    }
  }
  console.reportOutFailure();
  if (!log.empty()) {
    UnpackOutcome o;
    s = writeLog(systemFileSystem(), log, console.log());
    o.event = s.ok() ? UnpackEvent::LogWritten : UnpackEvent::LogNotWritten;
    o.severity = s.ok() ? Severity::Note : Severity::Warning;
    o.status = s;
    o.folder = log;
    printed.heard(o);
  }
  return ok && !console.outFailed() ? 0 : 1;
}
