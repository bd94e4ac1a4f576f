// repack: appends the files under gameFiles/ to the archive and points their
// index entries at the new data; --undo and --restore take runs back.
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "archive/command_line.h"
#include "archive/console.h"
#include "archive/default_archive.h"
#include "archive/export_messages.h"
#include "archive/file.h"
#include "archive/file_system.h"
#include "archive/printed.h"
#include "archive/process.h"
#include "archive/recap.h"
#include "archive/run.h"
#include "archive/run_messages.h"
#include "archive/take_back_messages.h"
#include "archive/unpack_messages.h"
#include "archive/work_place.h"

namespace {

// cmd hands "out dir\" over as out dir" (folderArgument).
#ifdef _WIN32
constexpr bool kCmdQuoting = true;
#else
constexpr bool kCmdQuoting = false;
#endif

const std::string kUsage =
    std::string("usage: repack [archive]             patch the archive from gameFiles/ (default ") +
    kDefaultArchive +
    ")\n"
    "       repack --compare [archive]   the same, reading every file to compare it\n"
    "       repack --dry-run [archive]   what a run would do, changing nothing: its lines\n"
    "                                    and summary, and every file no entry names\n"
    "                                    (with --compare, --force, --code-page)\n"
    "       repack --undo [archive]      take back the last run\n"
    "       repack --restore [archive]   take back every run: the original archive\n"
    "       repack --revert GLOB [archive]  put the entries GLOB matches back to their\n"
    "                                    originals (repeatable; a run applies them again\n"
    "                                    while their files are there)\n"
    "       repack --export FOLDER [archive]  what your runs changed, as a patch to share\n"
    "                                    (--title TEXT: your words for the game's version)\n"
    "       repack --no-journal ...      run even where no journal can record the run:\n"
    "                                    it then cannot be undone or restored\n"
    "       repack --journal-here ...    start the journal beside this name of an archive\n"
    "                                    whose file has other names (hard links)\n"
    "       repack --code-page N ...     on Linux, read names that are no UTF-8 in code\n"
    "                                    page N (932 for Shift-JIS), as Windows would\n"
    "       repack --help | --version\n"
    "Replacement files are read from gameFiles/ in the working directory; files there\n"
    "that no entry names are listed in a warning (--quiet-unnamed leaves it out).\n"
    "Each folder under mods/ is a mod laid out the same way; mods apply in the byte\n"
    "order of their names (10-font before 20-text), gameFiles/ last, over them all.\n"
    "Beside a shared patch's repack-patch.txt, an entry that is not the version the\n"
    "patch was made for is left as it is (--force applies it all the same).\n"
    "An argument that starts with - is an option; -- ends the options.";

void ignoreSignalsThatStopARun() {
#ifdef SIGPIPE
  // A closed pipe on stdout must not stop a run halfway; the failed write is
  // reported in the exit status instead.
  std::signal(SIGPIPE, SIG_IGN);
#endif
#ifdef SIGXFSZ
  // A file-size limit makes a write fail with EFBIG, which a run handles
  // (cut back, go on), instead of killing it halfway.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
}

// Where the program stands: the working folder and its own, as full paths
// (the program's own "" where the system cannot tell it).
Whereabouts whereabouts() {
  Whereabouts where;
  if (!workingFolder(&where.here).ok()) where.here = ".";
  std::string program;
  if (runningProgramPath(&program).ok()) where.programFolder = folderOfPath(program);
  return where;
}

// Runs what the command line asks of the archive at archivePath (--export
// writes into exportFolder): whether it failed, as the run's report or
// the errors on console say. A run ends with its closing list, which
// names log as the place of the whole list where it is not "".
bool runCommand(const CommandLine& args, const std::string& archivePath,
                const std::string& exportFolder, const std::string& log, Console& console) {
  enum class Mode { Run, Compare, Undo, Restore, Export };
  const Mode mode = args.mode == "--undo"      ? Mode::Undo
                    : args.mode == "--restore" ? Mode::Restore
                    : args.mode == "--compare" ? Mode::Compare
                    : args.mode == "--export"  ? Mode::Export
                                               : Mode::Run;
  auto flag = [&](const char* name) {
    return std::find(args.flags.begin(), args.flags.end(), name) != args.flags.end();
  };
  switch (mode) {
    case Mode::Run:
    case Mode::Compare: {
      Printed<RunOutcome> printed(console);
      Recapped<RunOutcome> recapped(printed);
      const bool failed = repackArchive(archivePath,
                                        {.compareAll = mode == Mode::Compare,
                                         .quietUnnamed = flag("--quiet-unnamed"),
                                         .force = flag("--force"),
                                         .noJournal = flag("--no-journal"),
                                         .journalHere = flag("--journal-here"),
                                         .processEnds = true,
                                         .revert = args.valuesOf("--revert"),
                                         .dryRun = flag("--dry-run")},
                                        recapped)
                              .failed();
      recapped.close(log);
      return failed;
    }
    case Mode::Export: {
      Printed<ExportOutcome> printed(console);
      Printed<UnpackOutcome> files(console);
      ExportOptions options{.title = args.valueOf("--title"), .program = ""};
#ifdef _WIN32
      // A player double-clicks the repack.exe that comes with the patch.
      if (Status s = runningProgramPath(&options.program); !s.ok()) {
        options.program.clear();
        console.warning(s.message() + "; the patch goes without repack.exe");
      }
#endif
      return exportPatch(archivePath, exportFolder, options, files, printed).failed();
    }
    case Mode::Undo: {
      Printed<TakeBackOutcome> printed(console);
      return undoLastRun(archivePath, printed).failed();
    }
    case Mode::Restore: {
      Printed<TakeBackOutcome> printed(console);
      return restoreOriginal(archivePath, printed).failed();
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** rawArgv) {
  // A window opened for this program alone waits for Enter at the end.
  PauseAtExit pause;
  bufferStandardStreams();
  ignoreSignalsThatStopARun();
  // A status line for long runs only where someone watches a terminal.
  Console console(stdout, stderr, "repack", kUsage, isTerminal(stderr));
  // A window that closes at the end leaves a log beside the archive.
  const bool doubleClicked = startedByDoubleClick();
  if (doubleClicked) console.keepCopy();
  const std::vector<std::string> argv = commandLineArguments(argc, rawArgv);
  CommandLine args;
  Status s = parseCommandLine({argv.begin() + 1, argv.end()},
                              {{"--undo", "--restore", "--compare", "--export"},
                               {kCodePageOption, {"--title", "a text"}, {"--revert", "a pattern"}},
                               {"--quiet-unnamed", "--force", "--no-journal", "--journal-here", "--dry-run"}},
                              &args);
  if (!s.ok()) {
    console.error(s.message());
    console.usage();
    return 2;
  }
  if (args.help || args.version) {
    console.line(args.help ? kUsage : "repack " REPACK_VERSION);
    console.flush();
    return console.outFailed() ? 1 : 0;
  }
  // Before anything reads a name.
  s = readNamesAsCommandLineSays(args);
  if (!s.ok()) {
    console.error(s.message());
    console.usage();
    return 2;
  }
  if (!args.valuesOf("--title").empty() && args.mode != "--export") {
    console.error("--title goes with --export: it names the version a patch is for");
    console.usage();
    return 2;
  }
  if (!args.valuesOf("--revert").empty() && !args.mode.empty()) {
    console.error("--revert goes with no other mode: it puts entries back to their originals "
                  "itself");
    console.usage();
    return 2;
  }
  const bool dryRun = std::find(args.flags.begin(), args.flags.end(), "--dry-run") != args.flags.end();
  if (dryRun) {
    // A preview of a run: of nothing else, and of nothing that a run
    // decides only when it writes.
    std::string other = args.mode == "--compare" ? "" : args.mode;
    if (other.empty() && !args.valuesOf("--revert").empty()) other = "--revert";
    for (const char* writes : {"--no-journal", "--journal-here"}) {
      if (other.empty() &&
          std::find(args.flags.begin(), args.flags.end(), writes) != args.flags.end()) {
        other = writes;
      }
    }
    if (!other.empty()) {
      console.error("--dry-run goes with no " + other +
                    ": it shows what a run would do, and takes only --compare, --force, "
                    "--code-page and --quiet-unnamed");
      console.usage();
      return 2;
    }
  }
  std::vector<std::string> operands = args.operands;
  std::string exportFolder;
  if (args.mode == "--export") {
    if (!operands.empty()) operands[0] = folderArgument(operands[0], kCmdQuoting);
    s = checkExportFolder(operands.empty() ? std::string() : operands[0]);
    if (!s.ok()) {
      console.error(s.message());
      console.usage();
      return 2;
    }
    exportFolder = operands[0];
    operands.erase(operands.begin());
  }
  if (operands.size() > 1) {
    const size_t more = operands.size() - 1;
    console.warning("only the first argument names the archive; " + std::to_string(more) +
                    (more == 1 ? " more argument is ignored" : " more arguments are ignored"));
  }
  if (!operands.empty()) operands[0] = folderArgument(operands[0], kCmdQuoting);
  const bool applies = args.mode.empty() || args.mode == "--compare";
  WorkPlace place;
  Printed<RunOutcome> told(console);
  s = placeRun(operands.empty() ? nullptr : &operands[0], applies, whereabouts(),
               systemFileSystem(), &place);
  if (s.ok() && !place.found()) {
    told.heard({.event = RunEvent::NoArchive, .severity = Severity::Error, .names = place.lookedIn});
  } else if (!s.ok()) {
    console.error(s.message());
  }
  if (!s.ok() || !place.found()) {
    console.reportOutFailure();
    return 1;
  }
  std::string log;
  // A dry run writes nothing, its log neither.
  if (doubleClicked && !dryRun && !logBeside(place.archive, "repack", &log).ok()) log.clear();
  if (!place.folder.empty()) {
    // Where the gameFiles/ to apply is: a dropped folder, or beside the archive.
    s = changeWorkingFolder(place.folder);
    if (!s.ok()) {
      console.error(s.message());
      console.reportOutFailure();
      return 1;
    }
    told.heard({.event = RunEvent::Applying,
                .severity = Severity::Note,
                .path = pathIn(place.folder, "gameFiles"),
                .archive = place.archive});
  }
  const bool failed = runCommand(args, place.archive, exportFolder, log, console);
  console.reportOutFailure();
  if (!log.empty()) {
    s = writeLog(systemFileSystem(), log, console.log());
    if (s.ok()) {
      told.heard({.event = RunEvent::LogWritten, .severity = Severity::Note, .path = log});
    } else {
      told.heard({.event = RunEvent::LogNotWritten, .severity = Severity::Warning, .status = s});
    }
  }
  return failed || console.outFailed() ? 1 : 0;
}
