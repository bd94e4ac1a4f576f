// Runs patchArchive in this process and captures what it printed.
#pragma once

#include <cstdio>
#include <string>

#include "archive/console.h"
#include "archive/patch.h"

struct PatchRun {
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
inline PatchRun runPatch(const std::string& archivePath = kDefaultArchive) {
  std::FILE* out = std::fopen(".out", "w+b");
  std::FILE* err = std::fopen(".err", "w+b");
  Console console(out, err, "repack");
  PatchRun run;
  run.status = patchArchive(archivePath, console);
  run.out = drain(out);
  run.err = drain(err);
  return run;
}
