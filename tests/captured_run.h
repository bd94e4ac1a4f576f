// Runs repackArchive or extractArchive in this process, through the tests'
// file system (fault.h), and captures what it printed.
#pragma once

#include <cstdio>
#include <functional>
#include <set>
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
#include "tests/fault.h"

// The archive a test's run works on, in its scratch folder, and its journal.
inline const char* const kArchive = kDefaultArchive;
inline const std::string kJournal = std::string(kDefaultArchive) + ".journal";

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
  bool outFailed = false;
  static_cast<CapturedRun&>(result) = captured(
      "repack",
      [&](Console& console) {
        if (prepare) prepare(console);
        PrintedAndKept<RunOutcome> listener(console);
        result.report = repackArchive(archivePath, options, listener, faults::fileSystem());
        result.outcomes = std::move(listener.outcomes);
        console.flush();
        outFailed = console.outFailed();
      },
      errIsTerminal);
  result.status = result.report.failed() || outFailed ? 1 : 0;  // as repack's main decides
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
                             const std::string& archivePath = kDefaultArchive) {
  std::vector<ExportOutcome> outcomes;
  ExportReport report;
  bool outFailed = false;
  CapturedRun result = captured("repack", [&](Console& console) {
    PrintedAndKept<ExportOutcome> listener(console);
    const EntryWriter writeEntries = [&](Archive& archive, const std::string& to,
                                         const std::set<int64_t>& positions) {
      return extractEntries(archive, to, positions, console, "");
    };
    report = exportPatch(archivePath, folder, writeEntries, listener, faults::fileSystem());
    outcomes = std::move(listener.outcomes);
    console.flush();
    outFailed = console.outFailed();
  });
  result.status = report.failed() || outFailed ? 1 : 0;
  result.exported = std::move(outcomes);
  result.exportReport = std::move(report);
  return result;
}

template <typename TakeBackCommand>
CapturedRun capturedTakeBack(TakeBackCommand command, const std::string& archivePath) {
  std::vector<TakeBackOutcome> outcomes;
  TakeBackReport report;
  bool outFailed = false;
  CapturedRun result = captured("repack", [&](Console& console) {
    PrintedAndKept<TakeBackOutcome> listener(console);
    report = command(archivePath, listener, faults::fileSystem());
    outcomes = std::move(listener.outcomes);
    console.flush();
    outFailed = console.outFailed();
  });
  result.status = report.failed() || outFailed ? 1 : 0;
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

inline CapturedRun runExtraction(const std::string& folder,
                                 const std::string& archivePath = kDefaultArchive) {
  return captured("unpack", [&](Console& console) {
    Selection all;
    extractArchive(archivePath, folder, all, console, false, faults::fileSystem());
  });
}

inline CapturedRun runCheck(const std::string& archivePath = kDefaultArchive) {
  return captured("unpack", [&](Console& console) {
    checkArchive(archivePath, console, faults::fileSystem());
  });
}
