#include "archive/run_plan.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "archive/file.h"
#include "archive/name_rules.h"
#include "archive/paths.h"
#include "archive/process.h"
#include "archive/scan.h"
#include "archive/threads.h"

namespace {

// A run that would open fewer files than this opens each as it decides
// it: threads to open them would cost more than they save.
constexpr size_t kOpenedAheadFrom = 64;

class Planner {
 public:
  Planner(Archive& archive, const JournalVerdict& verdict, bool compareAll, ReplacementScan& scan,
          SharedPatch* patch, bool force, Listener<RunOutcome>& listener, RunPlan& plan)
      : archive_(archive),
        entries_(archive.entries()),
        copies_(compareAll ? nullptr : &verdict.copies),
        originals_(verdict.originals),
        scan_(scan),
        patch_(patch),
        force_(force),
        listener_(listener),
        plan_(plan) {}

  // Decides every entry that may have a file, in index order: false where
  // the patch's records could not be judged (told), and nothing is planned.
  bool scan();

 private:
  // The entries that may have a file, by their position in entries_; and
  // of those (by their place in *candidates) the ones to open first.
  void findCandidates(std::vector<size_t>* candidates, std::vector<size_t>* toOpen);
  // Opens those, several at a time, where there are many.
  std::vector<OpenedAhead> openFirst(const std::vector<size_t>& candidates,
                                     const std::vector<size_t>& toOpen);
  // Says that the file at sourcePath_ was found for the entry called name,
  // and counts it: where it is, with the first entry its key fed (and
  // whether that is this one).
  std::pair<FilesFound::iterator, bool> announceFile(std::string_view name);
  // The same with the warnings of the decision: found at an old name, or a
  // file that feeds another entry too (records whose data is one file of a
  // patch are announced by announceFile alone: no warning says so).
  void announce(std::string_view name, const EntryDecision& decision);
  // Acts on the decision for entry i: counts it, or plans its copy.
  void take(size_t i, EntryDecision& decision);
  // Checks the data files of the records the patch feeds, several at a
  // time, where there are many: a data file is read whole to be
  // fingerprinted, and reads overlap. Those beyond the number kept open
  // are closed again (the copy opens them again and checks that they are
  // still the files measured).
  void checkPatchDataAhead();
  // Acts on the record the patch lists for entry i.
  void takeListed(size_t i, const JudgedRecord& record);

  // The data file of a listed record: the manifest's path, or for one of
  // version 1 the file a run finds for its name, into sourcePath_; false
  // where there is none to be had (told, or counted as missing).
  bool dataPathOf(const JudgedRecord& record, std::string_view name);
  void tell(RunOutcome outcome) { listener_.heard(outcome); }

  Archive& archive_;
  const std::vector<IndexEntry>& entries_;
  const ByPosition<RecordedCopy>* copies_;  // the journal's, where they are trusted
  const ByPosition<EntryFields>& originals_;
  ReplacementScan& scan_;
  SharedPatch* patch_;  // none without a shared patch
  const bool force_;    // the patch's records fed whatever version they hold
  Listener<RunOutcome>& listener_;
  RunPlan& plan_;
  // Replacements to copy stay open from the scan to their copy, as many as
  // the system lets a process hold with room to spare; the rest are opened
  // again when they are copied.
  const long keepOpen_ = openFileBudget();
  // One buffer for every entry's path, and for the key of each file
  // found: the scan allocates nothing per entry.
  std::string sourcePath_, key_;
  // The patch's data files checked ahead, by the entry they feed.
  struct CheckedData {
    OpenedReplacement opened;
    PatchData data = PatchData::Whole;
    Status status;
  };
  std::unordered_map<size_t, CheckedData> checked_;
  long patchKeptOpen_ = 0;  // of checked_, open
};

bool Planner::scan() {
  if (patch_ != nullptr) {
    Status s = patch_->judge(archive_, originals_, plan_.originalLength);
    if (!s.ok()) {
      tell(failure(RunEvent::PatchUnusable, s));
      return false;
    }
    plan_.patch.listed = static_cast<long>(patch_->records().size());
    for (const JudgedRecord& r : patch_->records()) {
      if (r.fit == PatchFit::NotInGame) {
        plan_.patchLeft.notInGame.push_back(shownNotInGame(r));
        ++plan_.patch.notInGame;
      }
    }
  }
  if (patch_ != nullptr) checkPatchDataAhead();
  std::vector<size_t> candidates;
  std::vector<size_t> toOpen;  // of candidates
  findCandidates(&candidates, &toOpen);
  std::vector<OpenedAhead> ahead = openFirst(candidates, toOpen);
  size_t nextAhead = 0;  // the first of ahead not taken yet
  for (size_t k = 0; k < candidates.size(); ++k) {
    const size_t i = candidates[k];
    const std::string_view name = archive_.nameOf(entries_[i]);
    OpenedAhead* opened = nullptr;
    if (nextAhead < ahead.size() && toOpen[nextAhead] == k) opened = &ahead[nextAhead++];
    if (const JudgedRecord* record = patch_ ? patch_->recordFor(i) : nullptr) {
      takeListed(i, *record);
      continue;
    }
    EntryDecision decision = decideEntry(scan_, archive_, entries_[i], name, plan_.originalLength,
                                         &sourcePath_, copies_, opened);
    if (decision.found && patch_ != nullptr) {
      // A data file of the patch feeds the records it lists, and no other.
      pathKeyOfName(sourcePath_, &key_);
      if (patch_->isDataFile(key_)) continue;
    }
    if (decision.found) announce(name, decision);
    take(i, decision);
  }
  if (patch_ != nullptr) {
    // The patch's data files are named by the records they feed, fed or
    // not: never files that no entry names.
    for (const std::string& key : patch_->dataFileKeys()) plan_.found.try_emplace(key);
  }
  return true;
}

void Planner::findCandidates(std::vector<size_t>* candidates, std::vector<size_t>* toOpen) {
  // A large index is told apart on several threads first.
  std::vector<uint8_t> marked;
  const bool anyMarked = scan_.markAbsent(
      entries_.size(),
      [&](size_t i) {
        return IndexName{archive_.nameOf(entries_[i]), entries_[i].dirNameLength,
                         entries_[i].dirRecord};
      },
      &marked);
  // The entries that may have a file, in index order: most have none, the
  // listings say so, and that is all. Of those, the files the listings show
  // are opened first where there are many, several at a time (up to the
  // number kept open), but for those the journal may find unchanged
  // without an open.
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (patch_ != nullptr && patch_->recordFor(i) != nullptr) {
      candidates->push_back(i);  // its data file is the patch's
      continue;
    }
    if (anyMarked && marked[i]) continue;
    const IndexEntry& entry = entries_[i];
    const std::string_view name = archive_.nameOf(entry);
    const PathKind answer = scan_.listedAnswer(name, entry.dirNameLength, entry.dirRecord);
    if (answer == PathKind::Absent) continue;
    if (answer == PathKind::Present &&
        static_cast<long>(toOpen->size()) < keepOpen_ - patchKeptOpen_ &&
        (copies_ == nullptr || copies_->find(entry.indexPos) == copies_->end()) &&
        nameWindowsRewrites(name).empty()) {
      toOpen->push_back(candidates->size());
    }
    candidates->push_back(i);
  }
}

std::vector<OpenedAhead> Planner::openFirst(const std::vector<size_t>& candidates,
                                            const std::vector<size_t>& toOpen) {
  std::vector<OpenedAhead> ahead;
  if (toOpen.size() < kOpenedAheadFrom) return ahead;
  ahead.resize(toOpen.size());
  for (size_t j = 0; j < toOpen.size(); ++j) {
    std::string& path = ahead[j].replacement.path;
    path.assign(kGameFiles);
    appendNamePath(archive_.nameOf(entries_[candidates[toOpen[j]]]), &path);
  }
  openAhead(archive_, &ahead);
  return ahead;
}

std::pair<FilesFound::iterator, bool> Planner::announceFile(std::string_view name) {
  ++plan_.counts.found;
  pathKeyOfName(sourcePath_, &key_);
  auto first = plan_.found.try_emplace(key_, name);
  tell({.event = RunEvent::Adding, .severity = Severity::Progress, .path = sourcePath_});
  return first;
}

void Planner::announce(std::string_view name, const EntryDecision& decision) {
  auto [first, added] = announceFile(name);
  if (decision.foundUnderOldName) {
    tell({.event = RunEvent::FoundUnderOldName,
          .severity = Severity::Warning,
          .subject = shownName(sourcePath_, true),
          .name = std::string(name)});
  }
  if (!added && first->second != name) {
    // Two names of one file, as the platform compares names.
    tell({.event = RunEvent::FeedsTwoEntries,
          .severity = Severity::Warning,
          .subject = shownName(sourcePath_, true),
          .name = std::string(name),
          .other = first->second});
  }
}

void Planner::take(size_t i, EntryDecision& decision) {
  RunCounts& counts = plan_.counts;
  switch (decision.action) {
    case EntryDecision::Action::None:
      if (decision.found) ++counts.skipped;  // empty: the entry stays as it is
      break;
    case EntryDecision::Action::Blocked:
      tell({.event = RunEvent::Blocked,
            .severity = decision.severity,
            .status = decision.why,
            .subject = shownName(sourcePath_, true)});
      if (decision.found) ++(decision.severity == Severity::Error ? counts.failed : counts.skipped);
      break;
    case EntryDecision::Action::Unchanged:
      ++counts.unchanged;  // the entry holds these bytes already: nothing to append
      break;
    case EntryDecision::Action::Replace:
      if (static_cast<long>(plan_.copies.size()) >= keepOpen_) decision.replacement.file.close();
      plan_.copies.push_back({i, shownName(sourcePath_, true), std::move(decision.replacement)});
      break;
  }
}

void Planner::checkPatchDataAhead() {
  std::vector<const JudgedRecord*> fed;
  for (const JudgedRecord& r : patch_->records()) {
    const bool copied = r.fit == PatchFit::MadeFor || (r.fit == PatchFit::OtherVersion && force_);
    if (copied && !r.listed->file.empty()) fed.push_back(&r);
  }
  if (fed.size() < kOpenedAheadFrom) return;
  std::vector<CheckedData> checked(fed.size());
  // Half of what the run keeps open at most: the files opened ahead of
  // the other entries share the rest.
  const size_t kept = std::min(fed.size(), static_cast<size_t>(std::max(keepOpen_ / 2, 0L)));
  patchKeptOpen_ = static_cast<long>(kept);
  makeRoomToOpen(kept);
  forEachOnThreads(fed.size(), 3, [&](size_t k) {
    const PatchedEntry& listed = *fed[k]->listed;
    CheckedData& c = checked[k];
    c.status = openPatchData(archive_, listed.file, listed, &c.opened, &c.data);
    if (k >= kept) c.opened.file.close();
  });
  for (size_t k = 0; k < fed.size(); ++k) checked_.emplace(fed[k]->entry, std::move(checked[k]));
}

void Planner::takeListed(size_t i, const JudgedRecord& record) {
  // Only a data file the run looks at is announced and counted in the
  // run's figures; the patch's own counts take every record it lists.
  const PatchedEntry& listed = *record.listed;
  const std::string_view name = archive_.nameOf(entries_[i]);
  PatchCounts& counts = plan_.patch;
  PatchLeft& left = plan_.patchLeft;
  if (record.fit == PatchFit::Applied) {
    // The patch is in already: its file is announced where it is there.
    ++counts.applied;
    if (patchDataThere(scan_, listed, name, &sourcePath_)) {
      announceFile(name);
      ++plan_.counts.unchanged;
    }
    return;
  }
  if (record.fit == PatchFit::OtherVersion && !force_) {
    left.otherVersion.push_back(shownName(std::string(name), true));
    ++counts.otherVersion;
    return;
  }
  if (!dataPathOf(record, name)) return;
  OpenedReplacement opened;
  PatchData data = PatchData::Whole;
  Status s;
  if (auto ahead = checked_.find(i); ahead != checked_.end()) {
    opened = std::move(ahead->second.opened);
    data = ahead->second.data;
    s = std::move(ahead->second.status);
  } else {
    s = openPatchData(archive_, sourcePath_, listed, &opened, &data);
  }
  if (s.ok() && data == PatchData::Missing) {
    left.missing.push_back(shownName(std::string(name), true));
    ++counts.missing;
    return;
  }
  const std::string shown = shownName(sourcePath_, true);
  announceFile(name);
  if (!s.ok()) {
    tell(failure(RunEvent::LeftUnchanged, s, shown));
    ++counts.failed;
    ++plan_.counts.failed;
    return;
  }
  if (data == PatchData::Damaged) {
    left.damaged.push_back(shownName(std::string(name), true));  // the error names it
    ++counts.damaged;
    ++plan_.counts.failed;
    return;
  }
  if (static_cast<int64_t>(entries_[i].size) == listed.size && record.fit == PatchFit::MadeFor &&
      listed.original == listed.data) {
    ++counts.applied;  // nothing to append: the entry holds the data already
    ++plan_.counts.unchanged;
    return;
  }
  if (static_cast<long>(plan_.copies.size()) >= keepOpen_) opened.file.close();
  plan_.copies.push_back({i, shown, std::move(opened), true});
}

bool Planner::dataPathOf(const JudgedRecord& record, std::string_view name) {
  PathKind found = PathKind::Absent;
  Status s = patchDataPath(scan_, *record.listed, name, &sourcePath_, &found);
  if (s.ok() && (found == PathKind::Unknown || found == PathKind::Present ||
                 found == PathKind::PresentUnderOldName)) {
    return true;
  }
  if (s.ok() && found == PathKind::Absent) {
    plan_.patchLeft.missing.push_back(shownName(std::string(name), true));
    ++plan_.patch.missing;
    return false;
  }
  announceFile(name);
  tell(failure(RunEvent::LeftUnchanged,
               s.ok() ? Status::IOError(shownName(sourcePath_, true) +
                                        ": not a file repack can read")
                      : s,
               shownName(sourcePath_, true)));
  ++plan_.patch.failed;
  ++plan_.counts.failed;
  return false;
}

}  // namespace

bool planRun(Archive& archive, const JournalVerdict& verdict, bool compareAll,
             ReplacementScan& scan, SharedPatch* patch, bool force,
             Listener<RunOutcome>& listener, RunPlan* plan) {
  Status s = archive.length(&plan->originalLength);
  if (!s.ok()) {
    plan->originalLength = -1;
    listener.heard({.event = RunEvent::NothingAdded, .severity = Severity::Error, .status = s});
    return false;
  }
  return Planner(archive, verdict, compareAll, scan, patch, force, listener, *plan).scan();
}

void tellPatchLeft(const RunPlan& plan, Listener<RunOutcome>& listener) {
  const PatchLeft& left = plan.patchLeft;
  const std::pair<RunEvent, const std::vector<std::string>*> lists[] = {
      {RunEvent::PatchOtherVersion, &left.otherVersion},
      {RunEvent::PatchNotInGame, &left.notInGame},
      {RunEvent::PatchMissing, &left.missing},
      {RunEvent::PatchDamaged, &left.damaged},
  };
  for (const auto& [event, names] : lists) {
    if (names->empty()) continue;
    listener.heard({.event = event, .severity = Severity::Error, .names = *names});
  }
}
