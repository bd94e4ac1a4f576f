// Runs repackArchive or extractArchive in this process and captures what it
// printed.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "archive/console.h"
#include "archive/default_archive.h"
#include "archive/extract.h"
#include "archive/patch_export.h"
#include "archive/printed.h"
#include "archive/run.h"
#include "archive/take_back.h"
#include "archive/unpack_messages.h"
#include "archive/unpack_outcome.h"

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

inline CapturedRun runRepack(const std::string& archivePath = kDefaultArchive,
                             bool compareAll = false) {
  return captured("repack", [&](Console& console) {
    repackArchive(archivePath, console, {.compareAll = compareAll});
  });
}

inline CapturedRun runRepackWith(RepackOptions options,
                                 const std::string& archivePath = kDefaultArchive) {
  return captured("repack",
                  [&](Console& console) { repackArchive(archivePath, console, options); });
}

inline CapturedRun runExport(const std::string& folder,
                             const std::string& archivePath = kDefaultArchive) {
  return captured("repack", [&](Console& console) {
    Printed<UnpackOutcome> files(console);
    exportPatch(archivePath, folder, console, files);
  });
}

inline CapturedRun runUndo(const std::string& archivePath = kDefaultArchive) {
  return captured("repack", [&](Console& console) { undoLastRun(archivePath, console); });
}

inline CapturedRun runRestore(const std::string& archivePath = kDefaultArchive) {
  return captured("repack", [&](Console& console) { restoreOriginal(archivePath, console); });
}

// unpack's commands. Each prints as the program does and keeps what it
// told; the status is the program's, from the report, and a command that
// told an error its report does not count (or the other way round) fails
// the test.
class PrintedAndKept : public Printed<UnpackOutcome> {
 public:
  PrintedAndKept(Console& console, std::vector<UnpackOutcome>* kept)
      : Printed<UnpackOutcome>(console), kept_(kept) {}
  void heard(const UnpackOutcome& outcome) override {
    kept_->push_back(outcome);
    Printed<UnpackOutcome>::heard(outcome);
  }

 private:
  std::vector<UnpackOutcome>* kept_;
};

template <typename Command>
CapturedRun capturedUnpack(Command command) {
  UnpackRun unpack;
  bool ok = false;
  CapturedRun run = captured("unpack", [&](Console& console) {
    PrintedAndKept listener(console, &unpack.outcomes);
    ok = command(listener, unpack);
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
    unpack.list = listArchive(archivePath, selection, listener);
    return unpack.list.ok();
  });
}

// An extraction into folder, or of the originals.
inline CapturedRun runExtract(const std::string& folder,
                              const std::string& archivePath = kDefaultArchive,
                              std::vector<std::string> patterns = {}, bool originals = false) {
  return capturedUnpack([&](Listener<UnpackOutcome>& listener, UnpackRun& unpack) {
    Selection selection(std::move(patterns));
    unpack.extraction = extractArchive(archivePath, folder, selection, listener, originals);
    return unpack.extraction.ok();
  });
}

inline CapturedRun runExtraction(const std::string& folder,
                                 const std::string& archivePath = kDefaultArchive) {
  return runExtract(folder, archivePath);
}

inline CapturedRun runCheck(const std::string& archivePath = kDefaultArchive) {
  return capturedUnpack([&](Listener<UnpackOutcome>& listener, UnpackRun& unpack) {
    unpack.check = checkArchive(archivePath, listener);
    return unpack.check.ok();
  });
}
