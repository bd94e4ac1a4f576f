// After a game update: which of the entries that the journal's runs
// replaced the new version of the archive changed or removed, told by the
// name and the fingerprint of each original the journal keeps.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/journal.h"
#include "archive/report.h"

struct UpdateReport {
  size_t kept = 0;                   // originals the journal keeps
  std::vector<std::string> changed;  // names whose entry holds other data now
  std::vector<std::string> removed;  // names no entry of the archive has now
  bool any() const { return !changed.empty() || !removed.empty(); }
};

// Compares each original that the journal's run records keep with the
// entries of the same name in archive. An entry still pointed at the data
// the journal's last run of it put there is the user's file, not the
// update's: it is not counted as changed. A journal whose bytes do not
// hold together, or of version 1, keeps no originals: the report is empty.
Status compareOriginals(const JournalContents& journal, Archive& archive, UpdateReport* report);

// One line of the block that says what a report found: the entries the
// update changed, how to extract their new versions from the archive at
// archivePath, and the entries it removed.
struct UpdateLine {
  enum class Kind { Changed, HowToCompare, Removed };
  Kind kind;
  std::vector<std::string> names;  // as the index has them
  std::string archivePath;
  Severity severity() const {
    return kind == Kind::HowToCompare ? Severity::Note : Severity::Warning;
  }
};

// The block, in order: nothing where the report found nothing.
std::vector<UpdateLine> linesOfUpdate(const UpdateReport& report, const std::string& archivePath);
std::string textOf(const UpdateLine& line);

// Says the block on console (a warning for each list, a note for how to
// compare), for a command that prints its lines itself.
template <typename Said>
void warnOfUpdate(const UpdateReport& report, const std::string& archivePath, Said& console) {
  for (const UpdateLine& line : linesOfUpdate(report, archivePath)) {
    if (line.severity() == Severity::Note) {
      console.note(textOf(line));
    } else {
      console.warning(textOf(line));
    }
  }
}
