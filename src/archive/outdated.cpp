/*
 * Tells which replacement files predate a game update by comparing their modification times with
 * times kept in the journal. carriedForward builds the list from an old journal and the names the
 * update changed; splitChanged then divides those names by that list, and outdatedNow tests a list
 * again against the files as they stand. All the time tests go through writtenBy, so the answers
 * depend on the disk at the moment of the call. textOf turns the resulting names into a message.
 */
#include "archive/outdated.h"

#include <map>
#include <optional>
#include <unordered_set>

#include "archive/layers.h"
#include "archive/names.h"

bool writtenBy(ReplacementScan& scan, FileSystem& fs, std::string_view name, int64_t since) {
  std::string path;
  PathKind found = PathKind::Absent;
  if (!scan.find(name, &path, &found).ok()) return false;
  if (found != PathKind::Present && found != PathKind::PresentUnderOldName) return false;
  FileStamp stamp;
  bool regular = false;
  if (!fs.stampAt(path, &stamp, &regular).ok() || !regular) return false;
  // An equal time counts as not written since: with since 100, a file stamped 100 passes and one
  // stamped 101 does not.
  return stamp.modified <= since;
}

namespace {

// What old's runs did to the entry of one name: the original the first
// kept, and the last copy into it, where the journal names its file.
struct LastCopy {
  const RecordedOriginal* original = nullptr;
  const FieldChange* copy = nullptr;
};

// Fields are gathered by position first, because the original and the last copy may come from
// different runs. The keys and pointers in the result refer into old, which must outlive it
// unchanged.
std::map<std::string_view, LastCopy> lastCopies(const JournalContents& old) {
  std::map<int64_t, LastCopy> byPosition;
  for (const JournalRecord& r : old.records) {
    if (r.kind != JournalRecord::Kind::Run) continue;
    for (const FieldChange& c : r.fields) {
      LastCopy& last = byPosition[c.position];
      // The first original met stays, while a later copy replaces an earlier one: this relies on
      // records being in the order of the runs.
      if (last.original == nullptr && c.original) last.original = &*c.original;
      if (c.source) last.copy = &c;
    }
  }
  std::map<std::string_view, LastCopy> byName;
  for (const auto& [position, last] : byPosition) {
    // A position without an original has no name to be found by and is dropped. If two positions
    // share a name, the lower one stays.
    if (last.original != nullptr) byName.try_emplace(last.original->name, last);
  }
  return byName;
}

}  // namespace

std::vector<OutdatedEntry> carriedForward(const JournalContents& old,
                                          const std::vector<std::string>& changed,
                                          ReplacementScan& scan, FileSystem& fs, int64_t foundAt) {
  std::vector<OutdatedEntry> out;
  if (old.reading != JournalContents::Reading::Whole) return out;
  std::unordered_set<std::string> taken;
  // The earliest update first: the file was made from the version before it.
  std::vector<OutdatedEntry> still = stillOutdated(old);
  for (OutdatedEntry& e : still) {
    // The time test comes before the duplicate test takes effect: for one name found at 100 and
    // again at 200, a file written at 150 fails the first entry and is carried with the second.
    if (!writtenBy(scan, fs, e.name, e.foundAt) || taken.count(e.name) != 0) continue;
    out.push_back(std::move(e));
    // The name is read from out because e has been moved from.
    taken.insert(out.back().name);
  }
  const std::map<std::string_view, LastCopy> copies = lastCopies(old);
  for (const std::string& name : changed) {
    if (taken.count(name) != 0) continue;
    auto it = copies.find(name);
    if (it == copies.end()) continue;
    const FieldChange* copy = it->second.copy;
    // A copy with no fed value passes on to the time test, as one from kOwnLayer does.
    if (copy != nullptr && copy->fed && copy->fed->layer != kOwnLayer) continue;
    // Without a recorded copy (repack 1.1), the file found is taken for
    // the one copied: no later write can be told.
    const int64_t copied = copy != nullptr ? copy->source->modified : foundAt;
    if (!writtenBy(scan, fs, name, copied)) continue;
    out.push_back({.name = name, .original = it->second.original->fingerprint, .foundAt = foundAt});
    taken.insert(out.back().name);
  }
  return out;
}

SplitChanged splitChanged(const std::vector<std::string>& changed,
                          const std::vector<OutdatedEntry>& carried) {
  // The views borrow the names in carried, which stays unchanged during the call.
  std::unordered_set<std::string_view> names;
  for (const OutdatedEntry& e : carried) names.insert(e.name);
  SplitChanged split;
  for (const std::string& name : changed) {
    (names.count(name) != 0 ? split.fromEarlier : split.notFromEarlier).push_back(name);
  }
  return split;
}

std::vector<std::string> outdatedNow(const std::vector<OutdatedEntry>& outdated,
                                     ReplacementScan& scan, FileSystem& fs) {
  std::vector<std::string> names;
  for (const OutdatedEntry& e : outdated) {
    if (writtenBy(scan, fs, e.name, e.foundAt)) names.push_back(e.name);
  }
  return names;
}

std::string textOf(OutdatedLine line, const std::vector<std::string>& names) {
  std::string listed;
  for (const std::string& name : names) {
    if (!listed.empty()) listed += ", ";
    listed += shownName(name, true);
  }
  const std::string count = std::to_string(names.size());
  switch (line) {
    case OutdatedLine::MadeFromEarlier:
      return count + (names.size() == 1 ? " of the entries your files replace was"
                                        : " of the entries your files replace were") +
             " made from the earlier version: the game's update changed them, and their files "
             "in gameFiles/ are not written since: " +
             listed;
    case OutdatedLine::NotFromEarlier:
      return "the game's update also changed " + count +
             " of the entries that runs replaced whose files are written since, or not in "
             "gameFiles/: " +
             listed;
  }
  return {};
}
