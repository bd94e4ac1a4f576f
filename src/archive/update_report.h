// After a game update: which of the entries that the journal's runs
// replaced the new version of the archive changed, removed or moved to
// another name, told by the name and the fingerprint of each original the
// journal keeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/by_position.h"
#include "archive/journal.h"
#include "archive/report.h"

struct UpdateReport {
  // An original no entry has by its name any more, whose bytes an entry of
  // another name holds now.
  struct Move {
    std::string from;  // the original's name
    std::string to;    // the entry's name now
    // The folder of the layer whose file fed the entry ("mods/NAME/"), or
    // "" for the working folder's own gameFiles/.
    std::string folder{};
    bool operator==(const Move&) const = default;
  };
  size_t kept = 0;                   // originals the journal keeps
  // Of those, the ones whose entry still points at the data the journal's
  // last run put there: a new version of the archive leaves none, another
  // program that changed some fields does.
  size_t stillTheRuns = 0;
  std::vector<std::string> changed;  // names whose entry holds other data now, each once
  std::vector<std::string> removed;  // names no entry of the archive has now, each once
  std::vector<Move> moved;           // removed names whose bytes another name holds
  // The positions of the entries the update changed, and of those moved
  // to: what unpack --updated extracts, by record (a name the index holds
  // twice has both).
  std::vector<int64_t> updated;
  bool any() const { return !changed.empty() || !removed.empty() || !moved.empty(); }
};

// Compares each original that the journal's run records keep with the
// entries of the same name in archive. An entry still pointed at the data
// the journal's last run of it put there is the user's file, not the
// update's: it is not counted as changed. An original that no entry has by
// its name is moved where an entry of another name (none of the names the
// originals have) holds its size and fingerprint, else removed; only the
// entries of a removed original's size are read for it. asUpdated, where
// given, holds the fields the update left at positions a later run has
// changed since (the originals of the journal begun after it): those are
// compared instead of the entries' own. A journal whose bytes do not hold
// together, of version 1, or whose last record is cut short (what its last
// run wrote is not known) gives no report.
Status compareOriginals(const JournalContents& journal, Archive& archive, UpdateReport* report,
                        const ByPosition<EntryFields>* asUpdated = nullptr);

// One line of the block that says what a report found: the entries the
// update changed, how to extract their new versions from the archive at
// archivePath, the entries it moved (a line for the block, then one for
// each file or folder to move) and the entries it removed.
struct UpdateLine {
  enum class Kind { Changed, HowToCompare, Moved, Move, Removed };
  Kind kind;
  // As the index has them; for Move, the name before and the name now,
  // each ending in '/' where a whole folder moved; for Moved, the moved
  // names.
  std::vector<std::string> names;
  std::string archivePath;
  // Whether a list names every name (unpack --check), or the first few
  // and then where to see the rest (a run).
  bool whole = false;
  Severity severity() const {
    return kind == Kind::HowToCompare || kind == Kind::Move ? Severity::Note : Severity::Warning;
  }
};

// The block, in order: nothing where the report found nothing. A folder
// whose every moved entry went to one new folder, under the same file
// names, is one Move line.
std::vector<UpdateLine> linesOfUpdate(const UpdateReport& report, const std::string& archivePath);
std::string textOf(const UpdateLine& line);
