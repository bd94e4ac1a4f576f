#include "archive/run_plan.h"

#include <string_view>
#include <utility>

#include "archive/file.h"
#include "archive/name_rules.h"
#include "archive/paths.h"
#include "archive/process.h"
#include "archive/scan.h"

namespace {

// A run that would open fewer files than this opens each as it decides
// it: threads to open them would cost more than they save.
constexpr size_t kOpenedAheadFrom = 64;

class Planner {
 public:
  Planner(Archive& archive, const JournalVerdict& verdict, bool compareAll, ReplacementScan& scan,
          AppliedPatch* patch, Listener<RunOutcome>& listener, RunPlan& plan)
      : archive_(archive),
        entries_(archive.entries()),
        copies_(compareAll ? nullptr : &verdict.copies),
        originals_(verdict.originals),
        scan_(scan),
        patch_(patch),
        listener_(listener),
        plan_(plan) {}

  // Decides every entry that may have a file, in index order.
  void scan();

 private:
  // The entries that may have a file, by their position in entries_; and
  // of those (by their place in *candidates) the ones to open first.
  void findCandidates(std::vector<size_t>* candidates, std::vector<size_t>* toOpen);
  // Opens those, several at a time, where there are many.
  std::vector<OpenedAhead> openFirst(const std::vector<size_t>& candidates,
                                     const std::vector<size_t>& toOpen);
  // Says that the file at sourcePath_ was found for the entry called name.
  void announce(std::string_view name, const EntryDecision& decision);
  // Acts on the decision for entry i: counts it, or plans its copy.
  void take(size_t i, std::string_view name, EntryDecision& decision);
  // Whether the shared patch lets the run copy the replacement of entry.
  bool patchLets(const IndexEntry& entry, std::string_view name);
  void tell(RunOutcome outcome) { listener_.heard(outcome); }

  Archive& archive_;
  const std::vector<IndexEntry>& entries_;
  const ByPosition<RecordedCopy>* copies_;  // the journal's, where they are trusted
  const ByPosition<EntryFields>& originals_;
  ReplacementScan& scan_;
  AppliedPatch* patch_;  // none without a shared patch
  Listener<RunOutcome>& listener_;
  RunPlan& plan_;
  // Replacements to copy stay open from the scan to their copy, as many as
  // the system lets a process hold with room to spare; the rest are opened
  // again when they are copied.
  const long keepOpen_ = openFileBudget();
  // One buffer for every entry's path, and for the key of each file
  // found: the scan allocates nothing per entry.
  std::string sourcePath_, key_;
};

void Planner::scan() {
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
    EntryDecision decision = decideEntry(scan_, archive_, entries_[i], name, plan_.originalLength,
                                         &sourcePath_, copies_, opened);
    if (decision.found) announce(name, decision);
    take(i, name, decision);
  }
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
    if (anyMarked && marked[i]) continue;
    const IndexEntry& entry = entries_[i];
    const std::string_view name = archive_.nameOf(entry);
    const PathKind answer = scan_.listedAnswer(name, entry.dirNameLength, entry.dirRecord);
    if (answer == PathKind::Absent) continue;
    if (answer == PathKind::Present && static_cast<long>(toOpen->size()) < keepOpen_ &&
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

void Planner::announce(std::string_view name, const EntryDecision& decision) {
  ++plan_.counts.found;
  if (patch_ != nullptr) patch_->found(name);
  pathKeyOfName(sourcePath_, &key_);
  auto [first, added] = plan_.found.try_emplace(key_, name);
  tell({.event = RunEvent::Adding, .severity = Severity::Progress, .path = sourcePath_});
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

void Planner::take(size_t i, std::string_view name, EntryDecision& decision) {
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
      if (patch_ != nullptr && !patchLets(entries_[i], name)) break;
      if (static_cast<long>(plan_.copies.size()) >= keepOpen_) decision.replacement.file.close();
      plan_.copies.push_back({i, shownName(sourcePath_, true), std::move(decision.replacement)});
      break;
  }
}

bool Planner::patchLets(const IndexEntry& entry, std::string_view name) {
  AppliedPatch::Use use = AppliedPatch::Use::Copy;
  Status s = patch_->useFor(archive_, entry, name, originals_, plan_.originalLength, &use);
  if (!s.ok()) {
    tell({.event = RunEvent::LeftUnchanged,
          .severity = Severity::Error,
          .status = s,
          .subject = shownName(sourcePath_, true)});
    ++plan_.counts.failed;
    return false;
  }
  switch (use) {
    case AppliedPatch::Use::Copy:
      return true;
    case AppliedPatch::Use::Applied:
      ++plan_.counts.unchanged;  // the patch is in already
      return false;
    case AppliedPatch::Use::OtherVersion:
      ++plan_.counts.failed;  // named in the patch's report
      return false;
  }
  return false;
}

}  // namespace

bool planRun(Archive& archive, const JournalVerdict& verdict, bool compareAll,
             ReplacementScan& scan, AppliedPatch* patch, Listener<RunOutcome>& listener,
             RunPlan* plan) {
  Status s = archive.length(&plan->originalLength);
  if (!s.ok()) {
    plan->originalLength = -1;
    listener.heard({.event = RunEvent::NothingAdded, .severity = Severity::Error, .status = s});
    return false;
  }
  Planner(archive, verdict, compareAll, scan, patch, listener, *plan).scan();
  return true;
}
