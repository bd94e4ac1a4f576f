// Runs repackArchive or extractArchive in this process, through the tests'
// file system (fault.h), and captures what it printed.
#pragma once

#include <cstdio>
#include <string>

#include "archive/console.h"
#include "archive/default_archive.h"
#include "archive/extract.h"
#include "archive/patch_export.h"
#include "archive/run.h"
#include "archive/take_back.h"
#include "tests/fault.h"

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

inline CapturedRun runRepack(const std::string& archivePath = kDefaultArchive,
                             bool compareAll = false) {
  return captured("repack", [&](Console& console) {
    repackArchive(archivePath, console, {.compareAll = compareAll}, faults::fileSystem());
  });
}

inline CapturedRun runRepackWith(RepackOptions options,
                                 const std::string& archivePath = kDefaultArchive) {
  return captured("repack", [&](Console& console) {
    repackArchive(archivePath, console, options, faults::fileSystem());
  });
}

inline CapturedRun runExport(const std::string& folder,
                             const std::string& archivePath = kDefaultArchive) {
  return captured("repack", [&](Console& console) {
    exportPatch(archivePath, folder, console, faults::fileSystem());
  });
}

inline CapturedRun runUndo(const std::string& archivePath = kDefaultArchive) {
  return captured(
      "repack", [&](Console& console) { undoLastRun(archivePath, console, faults::fileSystem()); });
}

inline CapturedRun runRestore(const std::string& archivePath = kDefaultArchive) {
  return captured("repack", [&](Console& console) {
    restoreOriginal(archivePath, console, faults::fileSystem());
  });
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
