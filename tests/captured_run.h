// Runs repackArchive or extractArchive in this process and captures what it
// printed.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "archive/console.h"
#include "archive/default_archive.h"
#include "archive/extract.h"
#include "archive/patch_export.h"
#include "archive/printed.h"
#include "archive/report.h"
#include "archive/run.h"
#include "archive/run_messages.h"
#include "archive/take_back.h"

// The archive a test's run works on, in its scratch folder, and its journal.
inline const char* const kArchive = kDefaultArchive;
inline const std::string kJournal = std::string(kDefaultArchive) + ".journal";

struct CapturedRun {
  int status = -1;
  std::string out;
  std::string err;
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

// The programs' listener, which prints each outcome on the console, and
// one that keeps them too.
class PrintedAndKept : public Printed<RunOutcome> {
 public:
  PrintedAndKept(Console& console, std::vector<RunOutcome>& kept)
      : Printed<RunOutcome>(console), kept_(kept) {}
  void heard(const RunOutcome& outcome) override {
    kept_.push_back(outcome);
    Printed<RunOutcome>::heard(outcome);
  }

 private:
  std::vector<RunOutcome>& kept_;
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
        PrintedAndKept listener(console, result.outcomes);
        result.report = repackArchive(archivePath, options, listener);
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
  return repackArchive(archivePath, options, printed);
}
// --- end of repack's run ----------------------------------------------

inline CapturedRun runExport(const std::string& folder,
                             const std::string& archivePath = kDefaultArchive) {
  return captured("repack", [&](Console& console) { exportPatch(archivePath, folder, console); });
}

inline CapturedRun runUndo(const std::string& archivePath = kDefaultArchive) {
  return captured("repack", [&](Console& console) { undoLastRun(archivePath, console); });
}

inline CapturedRun runRestore(const std::string& archivePath = kDefaultArchive) {
  return captured("repack", [&](Console& console) { restoreOriginal(archivePath, console); });
}

inline CapturedRun runExtraction(const std::string& folder,
                                 const std::string& archivePath = kDefaultArchive) {
  return captured("unpack", [&](Console& console) {
    Selection all;
    extractArchive(archivePath, folder, all, console);
  });
}

inline CapturedRun runCheck(const std::string& archivePath = kDefaultArchive) {
  return captured("unpack", [&](Console& console) { checkArchive(archivePath, console); });
}
