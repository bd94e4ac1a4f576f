// The run that the crash suites interrupt: a dozen replacements of awkward
// sizes over an archive that ends off a sector boundary, and the check of
// what an interrupted run may leave behind.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace workload {

struct Entry {
  std::string name;         // dirName + fileName
  std::string replacement;  // its bytes under gameFiles/
  bool present = true;      // whether gameFiles/ holds it at all
};

struct Workload {
  std::string archive;  // the archive's bytes before the run
  std::vector<Entry> entries;
};

// The same workload every time.
Workload make();

// Writes the archive (as archivePath) and gameFiles/ under dir.
void writeAll(const Workload& w, const std::filesystem::path& dir, const std::string& archivePath);
void writeArchive(const Workload& w, const std::filesystem::path& archivePath);

// What an interrupted run may leave: the archive loads; every entry holds
// its old fields or new ones pointing at the complete bytes of its
// replacement; the bytes held before differ only in those fields. Returns
// an empty string when that holds, else what is wrong. *applied counts the
// entries that point at their replacement; *wanted those that have one.
std::string check(const Workload& w, const std::filesystem::path& archivePath, int* applied,
                  int* wanted);

}  // namespace workload
