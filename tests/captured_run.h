// Runs repackArchive or extractArchive in this process, through the tests'
// file system (fault.h), and captures what it printed.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "archive/console.h"
#include "archive/default_archive.h"
#include "archive/extract.h"
#include "archive/export_messages.h"
#include "archive/extraction.h"
#include "archive/printed.h"
#include "archive/report.h"
#include "archive/run.h"
#include "archive/run_messages.h"
#include "archive/take_back_messages.h"
#include "archive/unpack_messages.h"
#include "archive/unpack_outcome.h"
#include "tests/fault.h"

// The archive a test's run works on, in its scratch folder, and its journal.
inline const char* const kArchive = kDefaultArchive;
inline const std::string kJournal = std::string(kDefaultArchive) + ".journal";

// unpack's commands, run in this process (runList, runExtract, runCheck):
// the outcomes they told, in order, and the report each returned.
struct UnpackRun {
  std::vector<UnpackOutcome> outcomes;
  ListReport list;
  ExtractionReport extraction;
  CheckReport check;

  // An outcome as a test expects it: what happened, how it counts, the
  // kind of failure and what it is about.
  struct Told {
    UnpackEvent event;
    Severity severity;
    Status::Code code;
    std::string subject;
    bool operator==(const Told&) const = default;
    friend void PrintTo(const Told& t, std::ostream* os) {
      *os << "{event " << static_cast<int>(t.event) << ", severity " << static_cast<int>(t.severity)
          << ", code " << static_cast<int>(t.code) << ", " << t.subject << "}";
    }
  };
  // Every outcome, or those of event, as Told.
  std::vector<Told> told() const {
    std::vector<Told> all;
    for (const UnpackOutcome& o : outcomes) {
      all.push_back({o.event, o.severity, o.status.code(), o.subject});
    }
    return all;
  }
  std::vector<Told> told(UnpackEvent event) const {
    std::vector<Told> some;
    for (const Told& t : told()) {
      if (t.event == event) some.push_back(t);
    }
    return some;
  }
  // The subjects of the outcomes of event, in order.
  std::vector<std::string> subjectsOf(UnpackEvent event) const {
    std::vector<std::string> subjects;
    for (const UnpackOutcome& o : outcomes) {
      if (o.event == event) subjects.push_back(o.subject);
    }
    return subjects;
  }
  // The one outcome of event: a default one where there is none or more.
  UnpackOutcome the(UnpackEvent event) const {
    const UnpackOutcome* found = nullptr;
    for (const UnpackOutcome& o : outcomes) {
      if (o.event != event) continue;
      if (found != nullptr) return {};
      found = &o;
    }
    return found != nullptr ? *found : UnpackOutcome{};
  }
};

struct CapturedRun {
  int status = -1;
  std::string out;
  std::string err;
  // repack --undo and --restore: what they told, and their report.
  std::vector<TakeBackOutcome> takeBack;
  TakeBackReport takeBackReport;
  // repack --export: what it told, and its report.
  std::vector<ExportOutcome> exported;
  ExportReport exportReport;
  UnpackRun unpack;  // what unpack's commands told and returned
};

inline std::string drain(std::FILE* f) {
  std::string text;
  std::rewind(f);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  return text;
}

// The streams are files in the working directory, binary on every platform.
// errIsTerminal: as if stderr were a terminal.
template <typename Run>
CapturedRun captured(const char* program, Run run, bool errIsTerminal = false) {
  std::FILE* out = std::fopen(".out", "w+b");
  std::FILE* err = std::fopen(".err", "w+b");
  Console console(out, err, program, std::string("usage: ") + program + " ...", errIsTerminal);
  CapturedRun result;
  run(console);
  console.reportOutFailure();
  result.status = console.failed() ? 1 : 0;  // as the programs' mains decide
  result.out = drain(out);
  result.err = drain(err);
  return result;
}

// Each outcome printed on the captured console, as the program prints it,
// and kept.
template <typename Outcome>
class PrintedAndKept : public Printed<Outcome> {
 public:
  using Printed<Outcome>::Printed;
  void heard(const Outcome& outcome) override {
    Printed<Outcome>::heard(outcome);
    outcomes.push_back(outcome);
  }
  std::vector<Outcome> outcomes;
};

// A command of repack run on the captured console: each outcome printed and
// kept into *outcomes, its report into *report, and the status as repack's
// main decides it (the report's, or a line of standard output lost).
// command(console, listener) runs it; prepare, where given, sets the
// console up first.
template <typename Outcome, typename Report, typename Command>
CapturedRun capturedCommand(Command command, std::vector<Outcome>* outcomes, Report* report,
                            bool errIsTerminal = false,
                            const std::function<void(Console&)>& prepare = {}) {
  bool outFailed = false;
  CapturedRun result = captured(
      "repack",
      [&](Console& console) {
        if (prepare) prepare(console);
        PrintedAndKept<Outcome> listener(console);
        *report = command(console, listener);
        *outcomes = std::move(listener.outcomes);
        console.flush();
        outFailed = console.outFailed();
      },
      errIsTerminal);
  result.status = report->failed() || outFailed ? 1 : 0;
  return result;
}

// --- repack's run -----------------------------------------------------
// A run of repack: what it printed, every outcome it told, in order, and
// its report. Its status is the program's: the report's, or a line of
// standard output lost.
struct CapturedRepack : CapturedRun {
  std::vector<RunOutcome> outcomes;
  RunReport report;

  // The outcomes of event, in order.
  std::vector<RunOutcome> of(RunEvent event) const {
    std::vector<RunOutcome> found;
    for (const RunOutcome& o : outcomes) {
      if (o.event == event) found.push_back(o);
    }
    return found;
  }
  // How many were told with severity.
  long told(Severity severity) const {
    long n = 0;
    for (const RunOutcome& o : outcomes) n += o.severity == severity;
    return n;
  }
  // The subjects of event's outcomes, in order.
  std::vector<std::string> subjects(RunEvent event) const {
    std::vector<std::string> found;
    for (const RunOutcome& o : of(event)) found.push_back(o.subject);
    return found;
  }
};

// prepare, where given, sets the console up before the run.
inline CapturedRepack capturedRepack(const std::string& archivePath, const RepackOptions& options,
                                     bool errIsTerminal = false,
                                     const std::function<void(Console&)>& prepare = {}) {
  CapturedRepack result;
  static_cast<CapturedRun&>(result) = capturedCommand(
      [&](Console&, Listener<RunOutcome>& listener) {
        return repackArchive(archivePath, options, listener, faults::fileSystem());
      },
      &result.outcomes, &result.report, errIsTerminal, prepare);
  return result;
}

// The run with what it told and returned.
inline CapturedRepack runRepackKept(const std::string& archivePath = kDefaultArchive,
                                    bool compareAll = false) {
  return capturedRepack(archivePath, {.compareAll = compareAll});
}

inline CapturedRepack runRepackKeptWith(const RepackOptions& options,
                                        const std::string& archivePath = kDefaultArchive) {
  return capturedRepack(archivePath, options);
}

// The run as it printed.
inline CapturedRun runRepack(const std::string& archivePath = kDefaultArchive,
                             bool compareAll = false) {
  return runRepackKept(archivePath, compareAll);
}

inline CapturedRun runRepackWith(const RepackOptions& options,
                                 const std::string& archivePath = kDefaultArchive) {
  return runRepackKeptWith(options, archivePath);
}

// A run of repack printed on console, as the program prints it.
inline RunReport repackOn(Console& console, const std::string& archivePath = kDefaultArchive,
                          const RepackOptions& options = {}) {
  Printed<RunOutcome> printed(console);
  return repackArchive(archivePath, options, printed, faults::fileSystem());
}
// --- end of repack's run ----------------------------------------------

// repack --undo, --restore and --export: the status from the report and
// the console's output failures, as repack's main decides.

inline CapturedRun runExport(const std::string& folder,
                             const std::string& archivePath = kDefaultArchive,
                             const ExportOptions& options = {}) {
  std::vector<ExportOutcome> outcomes;
  ExportReport report;
  CapturedRun result = capturedCommand(
      [&](Console& console, Listener<ExportOutcome>& listener) {
        Printed<UnpackOutcome> files(console);
        return exportPatch(archivePath, folder, options, files, listener, faults::fileSystem());
      },
      &outcomes, &report);
  result.exported = std::move(outcomes);
  result.exportReport = std::move(report);
  return result;
}

template <typename TakeBackCommand>
CapturedRun capturedTakeBack(TakeBackCommand command, const std::string& archivePath) {
  std::vector<TakeBackOutcome> outcomes;
  TakeBackReport report;
  CapturedRun result = capturedCommand(
      [&](Console&, Listener<TakeBackOutcome>& listener) {
        return command(archivePath, listener, faults::fileSystem());
      },
      &outcomes, &report);
  result.takeBack = std::move(outcomes);
  result.takeBackReport = std::move(report);
  return result;
}

inline CapturedRun runUndo(const std::string& archivePath = kDefaultArchive) {
  return capturedTakeBack(undoLastRun, archivePath);
}

inline CapturedRun runRestore(const std::string& archivePath = kDefaultArchive) {
  return capturedTakeBack(restoreOriginal, archivePath);
}

// The events a take-back told, in order.
inline std::vector<TakeBackEvent> takeBackEvents(const CapturedRun& run) {
  std::vector<TakeBackEvent> events;
  for (const TakeBackOutcome& o : run.takeBack) events.push_back(o.event);
  return events;
}

// The events an export told, in order.
inline std::vector<ExportEvent> exportEvents(const CapturedRun& run) {
  std::vector<ExportEvent> events;
  for (const ExportOutcome& o : run.exported) events.push_back(o.event);
  return events;
}

// The last outcome a take-back told (one of Failed where it told none).
inline TakeBackOutcome lastTold(const CapturedRun& run) {
  return run.takeBack.empty() ? TakeBackOutcome{} : run.takeBack.back();
}

// Whether a take-back that succeeded called the archive the original: it
// gave the original back, or found the archive to be it already.
inline bool callsItTheOriginal(const CapturedRun& run) {
  if (run.status != 0) return false;
  for (const TakeBackOutcome& o : run.takeBack) {
    if (o.event == TakeBackEvent::Restored || o.event == TakeBackEvent::NothingToTakeBack) {
      return true;
    }
  }
  return false;
}

// unpack's commands. Each prints as the program does and keeps what it
// told; the status is the program's, from the report, and a command that
// told an error its report does not count (or the other way round) fails
// the test.
template <typename Command>
CapturedRun capturedUnpack(Command command) {
  UnpackRun unpack;
  bool ok = false;
  CapturedRun run = captured("unpack", [&](Console& console) {
    PrintedAndKept<UnpackOutcome> listener(console);
    ok = command(listener, unpack);
    unpack.outcomes = std::move(listener.outcomes);
  });
  const int status = ok ? 0 : 1;
  if (status != run.status) {
    ADD_FAILURE() << "the report says " << (ok ? "ok" : "failed") << ", the errors told say "
                  << (run.status == 0 ? "ok" : "failed") << ":\n"
                  << run.err;
  }
  run.status = status;
  run.unpack = std::move(unpack);
  return run;
}

inline CapturedRun runList(const std::string& archivePath = kDefaultArchive,
                           std::vector<std::string> patterns = {}) {
  return capturedUnpack([&](Listener<UnpackOutcome>& listener, UnpackRun& unpack) {
    Selection selection(std::move(patterns));
    unpack.list = listArchive(archivePath, selection, listener, faults::fileSystem());
    return unpack.list.ok();
  });
}

// An extraction into folder, or of the originals.
inline CapturedRun runExtract(const std::string& folder,
                              const std::string& archivePath = kDefaultArchive,
                              std::vector<std::string> patterns = {}, bool originals = false) {
  return capturedUnpack([&](Listener<UnpackOutcome>& listener, UnpackRun& unpack) {
    Selection selection(std::move(patterns));
    unpack.extraction = extractArchive(archivePath, folder, selection, listener, originals,
                                       faults::fileSystem());
    return unpack.extraction.ok();
  });
}

inline CapturedRun runExtraction(const std::string& folder,
                                 const std::string& archivePath = kDefaultArchive) {
  return runExtract(folder, archivePath);
}

// unpack --updated folder.
inline CapturedRun runUpdated(const std::string& folder,
                              const std::string& archivePath = kDefaultArchive) {
  return capturedUnpack([&](Listener<UnpackOutcome>& listener, UnpackRun& unpack) {
    unpack.extraction = extractUpdated(archivePath, folder, listener, faults::fileSystem());
    return unpack.extraction.ok();
  });
}

inline CapturedRun runCheck(const std::string& archivePath = kDefaultArchive) {
  return capturedUnpack([&](Listener<UnpackOutcome>& listener, UnpackRun& unpack) {
    unpack.check = checkArchive(archivePath, listener, faults::fileSystem());
    return unpack.check.ok();
  });
}
