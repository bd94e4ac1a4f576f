#include "archive/run_plan.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "archive/blocks.h"
#include "archive/file.h"
#include "archive/journal_view.h"
#include "archive/name_rules.h"
#include "archive/paths.h"
#include "archive/process.h"
#include "archive/scan.h"
#include "archive/selection.h"
#include "archive/threads.h"

namespace {

// A run that would open fewer files than this opens each as it decides
// it: threads to open them would cost more than they save.
constexpr size_t kOpenedAheadFrom = 64;

// Where an entry's original is: the fields the journal says it held before
// the first run that replaced it, and the fingerprint it kept of the data.
// Checks the data there and plans the entry's way back, or tells why it
// cannot go back (an error, counted as failed).
bool pointBack(Archive& archive, const JournalVerdict& verdict, size_t i, int64_t length,
               Listener<RunOutcome>& listener, RunPlan& plan) {
  const IndexEntry& entry = archive.entries()[i];
  const std::string shown = shownName(std::string(archive.nameOf(entry)), true);
  auto original = verdict.originals.find(entry.indexPos);
  if (original == verdict.originals.end() || original->second == entry.fields()) return false;
  IndexEntry put = entry;
  put.offset = original->second.offset;
  put.size = original->second.size;
  OriginalData data = OriginalData::Unknown;
  Status s = originalDataAt(archive, verdict, put, length, &data);
  if (s.ok() && data == OriginalData::Unknown) {
    s = Status::IOError(shown +
                        ": the journal keeps no fingerprint of its original, so it cannot be "
                        "checked; the entry is left as it is");
  } else if (s.ok() && data == OriginalData::Changed) {
    s = Status::IOError(shown + kOriginalChanged + "; the entry is left as it is");
  }
  if (!s.ok()) {
    listener.heard(failure(RunEvent::NotPointedBack, s, shown));
    ++plan.counts.failed;
    return false;
  }
  plan.pointings.push_back({.entry = i, .to = original->second, .shown = shown});
  return true;
}

class Planner {
 public:
  Planner(Archive& archive, const JournalVerdict& verdict, bool compareAll, Layers& layers,
          bool force, Listener<RunOutcome>& listener, RunPlan& plan)
      : archive_(archive),
        entries_(archive.entries()),
        verdict_(verdict),
        copies_(compareAll ? nullptr : &verdict.copies),
        layers_(layers),
        force_(force),
        listener_(listener),
        plan_(plan) {}

  // Decides every entry that may have a file, in index order: false where
  // a patch's records could not be judged (told), and nothing is planned.
  bool scan();

 private:
  // The entries that may have a file in some layer, or that a mod fed, by
  // their position in entries_; of those (by their place in *candidates)
  // the ones to open first, each with the layer whose file it is.
  void findCandidates(std::vector<size_t>* candidates, std::vector<size_t>* toOpen,
                      std::vector<size_t>* openLayer);
  // Opens those, several at a time, where there are many.
  std::vector<OpenedAhead> openFirst(const std::vector<size_t>& candidates,
                                     const std::vector<size_t>& toOpen,
                                     const std::vector<size_t>& openLayer);
  // Decides entry i in the layers from the top down: the first that gives
  // it a file (or lists it, for a patch) wins; its place in layers_, or
  // layers_.size() where none does.
  size_t decide(size_t i, OpenedAhead* opened, size_t openedLayer);
  // Where layer w won entry i, which a mod above it (or one gone) fed:
  // the entry goes back to what the layers below that mod give.
  void noteWinner(size_t i, size_t w);
  // Whether layer below the winner also gives entry i a file: its path
  // into *path.
  bool alsoGives(size_t layer, size_t i, std::string* path);
  // Whether the listings say layer l has no file for entry i: from the
  // marks findCandidates made, where it made them, else asked.
  bool absentIn(size_t l, size_t i) {
    const IndexEntry& entry = entries_[i];
    return (!marked_[l].empty() && marked_[l][i]) ||
           layers_[l]->scan.absent(archive_.nameOf(entry), entry.dirNameLength, entry.dirRecord);
  }
  // Where the entry that won in layer w is fed by lower layers too: keeps
  // the conflict, for checkConflicts.
  void noteLower(size_t w, size_t i, const std::string& winnerPath);
  // Where no layer gives entry i a file now: a mod that fed it no longer
  // does, and the entry goes back to its original.
  void leaveMod(size_t i);
  // The layer the journal's last copy into entry i came from, where it
  // still holds that copy's fields; nullptr else.
  const RecordedCopy* recordedCopy(size_t i) const;
  // The layer called name, by its place in layers_; layers_.size() where
  // there is none (a mod removed).
  size_t layerNamed(std::string_view name) const;
  // Counts a mod's entry that goes back to what the layers below give.
  void countLeaving(std::string_view layer);

  // Says that the file at sourcePath_ was found for the entry called name,
  // and counts it: where it is, with the first entry its key fed (and
  // whether that is this one).
  std::pair<FilesFound::iterator, bool> announceFile(std::string_view name);
  // The same with the warnings of the decision: found at an old name, or a
  // file that feeds another entry too (records whose data is one file of a
  // patch are announced by announceFile alone: no warning says so).
  void announce(std::string_view name, const EntryDecision& decision);
  // Acts on the decision for entry i in layer: counts it, or plans its copy.
  void take(size_t i, size_t layer, EntryDecision& decision);
  // Where the file that wins for entry i holds its bytes already but the
  // journal names another file or layer as feeding it: plans the change of
  // record.
  void noteFeeder(size_t i, size_t layer, const FileStamp* stamp);
  // Where a copy replaces an entry that a file of another working folder
  // fed last: says so.
  void warnOtherFeeder(size_t i, const std::string& path);

  // Checks the data files of the records a patch feeds, several at a
  // time, where there are many: a data file is read whole to be
  // fingerprinted, and reads overlap. Those beyond the number kept open
  // are closed again (the copy opens them again and checks that they are
  // still the files measured).
  void checkPatchDataAhead(SharedPatch& patch);
  // Acts on the record the patch of layer lists for entry i.
  void takeListed(size_t i, size_t layer, const JudgedRecord& record);
  // The data file of a listed record: the manifest's path, or for one of
  // version 1 the file a run finds for its name, into sourcePath_; false
  // where there is none to be had (told, or counted as missing).
  bool dataPathOf(size_t layer, const JudgedRecord& record, std::string_view name);

  // After the scan, before any write: compares the files of each entry fed
  // by several layers, keeping those that differ as conflicts.
  void checkConflicts();
  // After the scan: each copy whose bytes the archive holds already, as
  // data a recorded run appended, is pointed there instead.
  void findKnownData();

  void tell(RunOutcome outcome) { listener_.heard(outcome); }
  PatchPlan& patchOf(size_t layer) { return plan_.patches[patchIndex_[layer]]; }

  Archive& archive_;
  const std::vector<IndexEntry>& entries_;
  const JournalVerdict& verdict_;
  const ByPosition<RecordedCopy>* copies_;  // the journal's, where they are trusted
  Layers& layers_;
  const bool force_;  // the patches' records fed whatever version they hold
  Listener<RunOutcome>& listener_;
  RunPlan& plan_;
  std::vector<long> patchIndex_;  // of each layer, its place in plan_.patches or -1
  // Replacements to copy stay open from the scan to their copy, as many as
  // the system lets a process hold with room to spare; the rest are opened
  // again when they are copied.
  const long keepOpen_ = openFileBudget();
  // One buffer for every entry's path, and for the key of each file
  // found: the scan allocates nothing per entry.
  std::string sourcePath_, key_;
  // The patches' data files checked ahead, by the entry they feed.
  struct CheckedData {
    OpenedReplacement opened;
    PatchData data = PatchData::Whole;
    Status status;
  };
  std::unordered_map<size_t, CheckedData> checked_;
  long patchKeptOpen_ = 0;  // of checked_, open
  // Where entries that lower layers feed too are: the winner's file and
  // the others', by layer.
  struct Fed {
    size_t entry;
    size_t winner;
    std::string winnerPath;
    std::vector<std::pair<size_t, std::string>> others;
  };
  std::vector<Fed> fedTwice_;
  // Of each layer, the entries its listings say it has no file for, by
  // their position in entries_ (findCandidates'); empty where not marked.
  std::vector<std::vector<uint8_t>> marked_;
  // The positions whose last copy a mod fed: only those may go back.
  std::unordered_set<int64_t> modFed_;
  std::map<std::string, ModLeaving, std::less<>> leaving_;
};

bool Planner::scan() {
  patchIndex_.assign(layers_.size(), -1);
  for (size_t l = 0; l < layers_.size(); ++l) {
    Layer& layer = *layers_[l];
    if (!layer.patched) continue;
    Status s = layer.patch.judge(archive_, verdict_.originals, plan_.originalLength);
    if (!s.ok()) {
      tell(failure(RunEvent::PatchUnusable, s));
      return false;
    }
    patchIndex_[l] = static_cast<long>(plan_.patches.size());
    PatchPlan& p = plan_.patches.emplace_back();
    // A folder's name may hold any byte: notes are printed as they are.
    p.manifest = escapeName(layer.folder + std::string(kManifestName), true);
    p.layer = &layer;
    p.counts.listed = static_cast<long>(layer.patch.records().size());
    for (const JudgedRecord& r : layer.patch.records()) {
      if (r.fit == PatchFit::NotInGame) {
        p.left.notInGame.push_back(shownNotInGame(r));
        ++p.counts.notInGame;
      }
    }
  }
  for (auto& layer : layers_) {
    if (layer->patched) checkPatchDataAhead(layer->patch);
  }
  for (const auto& [position, copy] : verdict_.copies) {
    if (copy.fed && isModLayer(copy.fed->layer)) modFed_.insert(position);
  }
  std::vector<size_t> candidates;
  std::vector<size_t> toOpen, openLayer;  // of candidates
  findCandidates(&candidates, &toOpen, &openLayer);
  std::vector<OpenedAhead> ahead = openFirst(candidates, toOpen, openLayer);
  size_t nextAhead = 0;  // the first of ahead not taken yet
  for (size_t k = 0; k < candidates.size(); ++k) {
    const size_t i = candidates[k];
    OpenedAhead* opened = nullptr;
    size_t openedLayer = 0;
    if (nextAhead < ahead.size() && toOpen[nextAhead] == k) {
      openedLayer = openLayer[nextAhead];
      opened = &ahead[nextAhead++];
    }
    const size_t winner = decide(i, opened, openedLayer);
    if (winner == layers_.size()) {
      leaveMod(i);
    } else {
      noteWinner(i, winner);
    }
  }
  for (auto& layer : layers_) {
    // The patch's data files are named by the records they feed, fed or
    // not: never files that no entry names.
    if (!layer->patched) continue;
    for (const std::string& key : layer->patch.dataFileKeys()) plan_.found.try_emplace(key);
  }
  checkConflicts();
  findKnownData();
  for (auto& [name, mod] : leaving_) plan_.leaving.push_back(std::move(mod));
  return true;
}

void Planner::findCandidates(std::vector<size_t>* candidates, std::vector<size_t>* toOpen,
                             std::vector<size_t>* openLayer) {
  // A large index is told apart on several threads first, for each layer.
  marked_.assign(layers_.size(), {});
  for (size_t l = 0; l < layers_.size(); ++l) {
    layers_[l]->scan.markAbsent(
        entries_.size(),
        [&](size_t i) {
          return IndexName{archive_.nameOf(entries_[i]), entries_[i].dirNameLength,
                           entries_[i].dirRecord};
        },
        &marked_[l]);
  }
  // The entries that may have a file, in index order: most have none, the
  // listings say so, and that is all. Of those, the files the listings show
  // (in the topmost layer that may have one) are opened first where there
  // are many, several at a time (up to the number kept open), but for
  // those the journal may find unchanged without an open.
  for (size_t i = 0; i < entries_.size(); ++i) {
    const IndexEntry& entry = entries_[i];
    const std::string_view name = archive_.nameOf(entry);
    bool candidate = false;
    for (size_t l = layers_.size(); l-- > 0;) {
      Layer& layer = *layers_[l];
      if (layer.patched && layer.patch.recordFor(i) != nullptr) {
        candidate = true;  // its data file is the patch's
        break;
      }
      if (!marked_[l].empty() && marked_[l][i]) continue;
      const PathKind answer = layer.scan.listedAnswer(name, entry.dirNameLength, entry.dirRecord);
      if (answer == PathKind::Absent) continue;
      if (answer == PathKind::Present &&
          static_cast<long>(toOpen->size()) < keepOpen_ - patchKeptOpen_ &&
          (copies_ == nullptr || copies_->find(entry.indexPos) == copies_->end()) &&
          nameWindowsRewrites(name).empty()) {
        toOpen->push_back(candidates->size());
        openLayer->push_back(l);
      }
      candidate = true;
      break;
    }
    if (candidate || (!modFed_.empty() && modFed_.count(entry.indexPos) != 0)) {
      candidates->push_back(i);
    }
  }
}

std::vector<OpenedAhead> Planner::openFirst(const std::vector<size_t>& candidates,
                                            const std::vector<size_t>& toOpen,
                                            const std::vector<size_t>& openLayer) {
  std::vector<OpenedAhead> ahead;
  if (toOpen.size() < kOpenedAheadFrom) return ahead;
  ahead.resize(toOpen.size());
  for (size_t j = 0; j < toOpen.size(); ++j) {
    std::string& path = ahead[j].replacement.path;
    path.assign(layers_[openLayer[j]]->scan.gameFiles());
    appendNamePath(archive_.nameOf(entries_[candidates[toOpen[j]]]), &path);
  }
  openAhead(archive_, &ahead);
  return ahead;
}

size_t Planner::decide(size_t i, OpenedAhead* opened, size_t openedLayer) {
  const IndexEntry& entry = entries_[i];
  const std::string_view name = archive_.nameOf(entry);
  for (size_t l = layers_.size(); l-- > 0;) {
    Layer& layer = *layers_[l];
    if (const JudgedRecord* record = layer.patched ? layer.patch.recordFor(i) : nullptr) {
      takeListed(i, l, *record);
      return l;
    }
    if (absentIn(l, i)) continue;
    EntryDecision decision =
        decideEntry(layer.scan, archive_, entry, name, plan_.originalLength, &sourcePath_, copies_,
                    opened != nullptr && openedLayer == l ? opened : nullptr);
    if (decision.found && layer.patched) {
      // A data file of the patch feeds the records it lists, and no other.
      pathKeyOfName(sourcePath_, &key_);
      if (layer.patch.isDataFile(key_)) continue;
    }
    if (!decision.found && decision.action != EntryDecision::Action::Blocked) continue;
    // A name no layer can use (one Windows rewrites, say) is told once.
    if (decision.found) announce(name, decision);
    const std::string winnerPath = sourcePath_;
    take(i, l, decision);
    if (decision.found) noteLower(l, i, winnerPath);
    return l;
  }
  return layers_.size();
}

void Planner::noteWinner(size_t i, size_t w) {
  const RecordedCopy* copy = recordedCopy(i);
  if (copy == nullptr || !copy->fed || !isModLayer(copy->fed->layer)) return;
  const size_t fedBy = layerNamed(copy->fed->layer);
  if (fedBy > w && (fedBy == layers_.size() || !layers_[fedBy]->own())) {
    countLeaving(copy->fed->layer);
  }
}

bool Planner::alsoGives(size_t l, size_t i, std::string* path) {
  Layer& layer = *layers_[l];
  const IndexEntry& entry = entries_[i];
  const std::string_view name = archive_.nameOf(entry);
  if (layer.patched) {
    if (const JudgedRecord* record = layer.patch.recordFor(i)) {
      if (record->fit == PatchFit::NotInGame) return false;
      PathKind found = PathKind::Absent;
      return patchDataPath(layer.scan, *record->listed, name, path, &found).ok() &&
             found != PathKind::Absent;
    }
  }
  if (absentIn(l, i)) return false;
  PathKind found = PathKind::Absent;
  if (!layer.scan.find(name, path, &found).ok()) return false;
  if (found != PathKind::Present && found != PathKind::PresentUnderOldName) return false;
  if (layer.patched) {
    std::string key;
    pathKeyOfName(*path, &key);
    if (layer.patch.isDataFile(key)) return false;
  }
  return true;
}

void Planner::noteLower(size_t w, size_t i, const std::string& winnerPath) {
  if (w == 0) return;
  Fed fed{i, w, winnerPath, {}};
  std::string path;
  for (size_t l = w; l-- > 0;) {
    // A patch's record that a layer above wins is no failure of the
    // patch's: its summary counts it apart.
    const Layer& layer = *layers_[l];
    if (const JudgedRecord* r = layer.patched ? layer.patch.recordFor(i) : nullptr;
        r != nullptr && r->fit != PatchFit::NotInGame) {
      ++patchOf(l).counts.above;
    }
    if (!alsoGives(l, i, &path)) continue;
    // Named by an entry, though a layer above wins it.
    pathKeyOfName(path, &key_);
    plan_.found.try_emplace(key_, archive_.nameOf(entries_[i]));
    fed.others.emplace_back(l, path);
  }
  if (!fed.others.empty()) fedTwice_.push_back(std::move(fed));
}

const RecordedCopy* Planner::recordedCopy(size_t i) const {
  auto it = verdict_.copies.find(entries_[i].indexPos);
  if (it == verdict_.copies.end() || it->second.fields != entries_[i].fields()) return nullptr;
  return &it->second;
}

size_t Planner::layerNamed(std::string_view name) const {
  for (size_t l = 0; l < layers_.size(); ++l) {
    if (layers_[l]->name == name) return l;
  }
  return layers_.size();
}

void Planner::countLeaving(std::string_view layer) {
  auto it = leaving_.find(layer);
  if (it == leaving_.end()) {
    it = leaving_.emplace(std::string(layer), ModLeaving{std::string(layer)}).first;
    it->second.gone = layerNamed(layer) == layers_.size();
  }
  ++it->second.entries;
}

void Planner::leaveMod(size_t i) {
  // A file removed from the working folder's own gameFiles/ leaves its
  // entry as it is; a mod is what its folder holds.
  const RecordedCopy* copy = recordedCopy(i);
  if (copy == nullptr || !copy->fed || !isModLayer(copy->fed->layer)) return;
  if (pointBack(archive_, verdict_, i, plan_.originalLength, listener_, plan_)) {
    countLeaving(copy->fed->layer);
  }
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

void Planner::take(size_t i, size_t layer, EntryDecision& decision) {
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
      noteFeeder(i, layer, nullptr);
      break;
    case EntryDecision::Action::Replace:
      warnOtherFeeder(i, sourcePath_);
      if (static_cast<long>(plan_.copies.size()) >= keepOpen_) decision.replacement.file.close();
      plan_.copies.push_back({.entry = i,
                              .shown = shownName(sourcePath_, true),
                              .replacement = std::move(decision.replacement),
                              .layer = layers_[layer]->name});
      break;
  }
}

void Planner::noteFeeder(size_t i, size_t layer, const FileStamp* stamp) {
  const RecordedCopy* copy = recordedCopy(i);
  if (copy == nullptr || !copy->fed) return;
  const std::string path = plan_.keptPathOf(sourcePath_);
  const std::string& name = layers_[layer]->name;
  if (copy->fed->layer == name && copy->fed->path == path) return;
  // The same bytes, from another file: the journal says which feeds the
  // entry now, so that removing the old one's mod leaves the entry be.
  FileStamp now;
  if (stamp != nullptr) {
    now = *stamp;
  } else {
    bool regular = false;
    if (!archive_.fileSystem().stampAt(sourcePath_, &now, &regular).ok() || !regular) return;
  }
  plan_.pointings.push_back({.entry = i,
                             .to = entries_[i].fields(),
                             .shown = shownName(sourcePath_, true),
                             .source = now,
                             .fed = FedFrom{name, path, copy->fed->data}});
}

void Planner::warnOtherFeeder(size_t i, const std::string& path) {
  const RecordedCopy* copy = recordedCopy(i);
  if (copy == nullptr || !copy->fed || copy->fed->path.empty()) return;
  const std::string now = plan_.keptPathOf(path);
  if (copy->fed->path == now || plan_.workingFolder.empty()) return;
  // Files of this working folder's layers take entries from each other as
  // the layers say (a mod added, or removed); a file elsewhere is another
  // working folder's, whose next run takes the entry back.
  for (const std::string& folder :
       {std::string(kGameFiles), std::string(kModsFolder) + "/"}) {
    const std::string root = plan_.keptPathOf(folder);
    if (copy->fed->path.compare(0, root.size(), root) == 0) return;
  }
  tell({.event = RunEvent::OtherFileFedLast,
        .severity = Severity::Warning,
        .subject = shownName(path, true),
        .name = std::string(archive_.nameOf(entries_[i])),
        .other = copy->fed->path});
}

void Planner::checkPatchDataAhead(SharedPatch& patch) {
  std::vector<const JudgedRecord*> fed;
  for (const JudgedRecord& r : patch.records()) {
    const bool copied = r.fit == PatchFit::MadeFor || (r.fit == PatchFit::OtherVersion && force_);
    if (copied && !r.listed->file.empty()) fed.push_back(&r);
  }
  if (fed.size() < kOpenedAheadFrom) return;
  std::vector<CheckedData> checked(fed.size());
  // Half of what the run keeps open at most: the files opened ahead of
  // the other entries share the rest.
  const long room = std::max(keepOpen_ / 2 - patchKeptOpen_, 0L);
  const size_t kept = std::min(fed.size(), static_cast<size_t>(room));
  patchKeptOpen_ += static_cast<long>(kept);
  makeRoomToOpen(kept);
  forEachOnThreads(fed.size(), 3, [&](size_t k) {
    const PatchedEntry& listed = *fed[k]->listed;
    CheckedData& c = checked[k];
    c.status = openPatchData(archive_, listed.file, listed, &c.opened, &c.data);
    if (k >= kept) c.opened.file.close();
  });
  for (size_t k = 0; k < fed.size(); ++k) checked_.emplace(fed[k]->entry, std::move(checked[k]));
}

void Planner::takeListed(size_t i, size_t l, const JudgedRecord& record) {
  // Only a data file the run looks at is announced and counted in the
  // run's figures; the patch's own counts take every record it lists.
  Layer& layer = *layers_[l];
  const PatchedEntry& listed = *record.listed;
  const std::string_view name = archive_.nameOf(entries_[i]);
  PatchPlan& patch = patchOf(l);
  PatchCounts& counts = patch.counts;
  PatchLeft& left = patch.left;
  if (record.fit == PatchFit::Applied) {
    // The patch is in already: its file is announced where it is there.
    ++counts.applied;
    if (patchDataThere(layer.scan, listed, name, &sourcePath_)) {
      announceFile(name);
      ++plan_.counts.unchanged;
      noteFeeder(i, l, nullptr);
      noteLower(l, i, sourcePath_);
    }
    return;
  }
  if (record.fit == PatchFit::OtherVersion && !force_) {
    left.otherVersion.push_back(shownName(std::string(name), true));
    ++counts.otherVersion;
    return;
  }
  if (!dataPathOf(l, record, name)) return;
  OpenedReplacement opened;
  PatchData data = PatchData::Whole;
  Status s;
  if (auto ahead = checked_.find(i); ahead != checked_.end() && ahead->second.opened.path ==
                                                                     sourcePath_) {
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
  noteLower(l, i, sourcePath_);
  if (static_cast<int64_t>(entries_[i].size) == listed.size && record.fit == PatchFit::MadeFor &&
      listed.original == listed.data) {
    ++counts.applied;  // nothing to append: the entry holds the data already
    ++plan_.counts.unchanged;
    return;
  }
  warnOtherFeeder(i, sourcePath_);
  if (static_cast<long>(plan_.copies.size()) >= keepOpen_) opened.file.close();
  plan_.copies.push_back({.entry = i,
                          .shown = shown,
                          .replacement = std::move(opened),
                          .patch = patchIndex_[l],
                          .layer = layer.name,
                          .fingerprint = listed.data});
}

bool Planner::dataPathOf(size_t l, const JudgedRecord& record, std::string_view name) {
  PathKind found = PathKind::Absent;
  PatchPlan& patch = patchOf(l);
  Status s = patchDataPath(layers_[l]->scan, *record.listed, name, &sourcePath_, &found);
  if (s.ok() && (found == PathKind::Unknown || found == PathKind::Present ||
                 found == PathKind::PresentUnderOldName)) {
    return true;
  }
  if (s.ok() && found == PathKind::Absent) {
    patch.left.missing.push_back(shownName(std::string(name), true));
    ++patch.counts.missing;
    return false;
  }
  announceFile(name);
  tell(failure(RunEvent::LeftUnchanged,
               s.ok() ? Status::IOError(shownName(sourcePath_, true) +
                                        ": not a file repack can read")
                      : s,
               shownName(sourcePath_, true)));
  ++patch.counts.failed;
  ++plan_.counts.failed;
  return false;
}

void Planner::checkConflicts() {
  // Where many entries are fed twice, parts of them are compared on
  // threads, each part through buffers of its own: each compare waits on
  // two opens and a read of each file (files that differ, of the same
  // size, differ in their first block), and waits overlap. The conflicts
  // keep the index's order.
  const size_t parts = fedTwice_.size() < kOpenedAheadFrom ? 1 : 4;
  std::vector<std::vector<std::string>> differing(fedTwice_.size());  // the others' layers
  makeRoomToOpen(2 * parts);
  forEachOnThreads(parts, parts - 1, [&](size_t part) {
    BlockBuffer a, b;
    for (size_t k = part; k < fedTwice_.size(); k += parts) {
      const Fed& fed = fedTwice_[k];
      File winner;
      FileStamp winnerStamp;
      const std::string shownWinner = shownName(fed.winnerPath, true);
      if (!openReplacementFor(archive_, fed.winnerPath, shownWinner, &winner, &winnerStamp).ok()) {
        continue;  // its own decision told why
      }
      for (const auto& [l, path] : fed.others) {
        File other;
        FileStamp stamp;
        bool same = false;
        if (openReplacementFor(archive_, path, shownName(path, true), &other, &stamp).ok() &&
            stamp.size == winnerStamp.size) {
          same = compareBetween(winner, 0, other, 0, stamp.size, a, b, &same).ok() && same;
        }
        if (!same) differing[k].push_back(layers_[l]->name);
      }
    }
  });
  for (size_t k = 0; k < fedTwice_.size(); ++k) {
    if (differing[k].empty()) continue;
    const Fed& fed = fedTwice_[k];
    plan_.conflicts.push_back({shownName(std::string(archive_.nameOf(entries_[fed.entry])), true),
                               layers_[fed.winner]->name, std::move(differing[k])});
  }
}

void Planner::findKnownData() {
  if (verdict_.known.empty() || plan_.copies.empty()) return;
  // By size first: only a copy of a size the journal knows is read.
  std::unordered_multimap<int64_t, const JournalVerdict::KnownData*> bySize;
  for (const auto& k : verdict_.known) bySize.emplace(k.fields.size, &k);
  BlockBuffer buffer, other;
  for (PlannedCopy& p : plan_.copies) {
    const int64_t size = p.replacement.stamp.size;
    auto [from, to] = bySize.equal_range(size);
    if (from == to) continue;
    OpenedReplacement& r = p.replacement;
    File reopened;
    File* file = &r.file;
    if (!r.file.isOpen()) {
      FileStamp stamp;
      if (!openReplacementFor(archive_, r.path, p.shown, &reopened, &stamp).ok() ||
          !(stamp == r.stamp)) {
        continue;  // the copy tells what became of it
      }
      file = &reopened;
    }
    Fingerprint fingerprint;
    if (p.fingerprint) {
      fingerprint = *p.fingerprint;  // a patch's data file, checked against it already
    } else if (!fingerprintOfFile(*file, size, buffer, &fingerprint).ok()) {
      continue;
    }
    p.fingerprint = fingerprint;
    for (auto it = from; it != to; ++it) {
      if (!(it->second->fingerprint == fingerprint)) continue;
      // The fingerprint finds it; the bytes decide.
      IndexEntry at = entries_[p.entry];
      at.offset = it->second->fields.offset;
      at.size = it->second->fields.size;
      bool same = false;
      if (archive_.holdsSameBytes(at, *file, size, plan_.originalLength, &same).ok() && same) {
        p.known = it->second->fields;
        break;
      }
    }
  }
}

// The plan of --revert.
class Reverter {
 public:
  Reverter(Archive& archive, const JournalVerdict& verdict, Layers& layers,
           Listener<RunOutcome>& listener, RunPlan& plan)
      : archive_(archive), verdict_(verdict), layers_(layers), listener_(listener), plan_(plan) {}

  void revert(const std::vector<std::string>& patterns, std::vector<std::string>* again);

 private:
  Archive& archive_;
  const JournalVerdict& verdict_;
  Layers& layers_;
  Listener<RunOutcome>& listener_;
  RunPlan& plan_;
};

void Reverter::revert(const std::vector<std::string>& patterns, std::vector<std::string>* again) {
  const std::vector<IndexEntry>& entries = archive_.entries();
  Selection selection(patterns);
  std::string path;
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string_view name = archive_.nameOf(entries[i]);
    if (!selection.takes(name) ||
        !pointBack(archive_, verdict_, i, plan_.originalLength, listener_, plan_)) {
      continue;
    }
    // The file the next run would apply again, of the topmost layer.
    for (size_t l = layers_.size(); l-- > 0;) {
      PathKind found = PathKind::Absent;
      if (layers_[l]->scan.find(name, &path, &found).ok() &&
          (found == PathKind::Present || found == PathKind::PresentUnderOldName)) {
        again->push_back(shownName(path, true));
        break;
      }
    }
  }
  for (const std::string& pattern : selection.unmatched()) {
    listener_.heard({.event = RunEvent::RevertMatchesNothing,
                     .severity = Severity::Warning,
                     .subject = pattern});
  }
}

}  // namespace

PatchCounts RunPlan::patchTotal() const {
  PatchCounts total;
  for (const PatchPlan& p : patches) {
    const PatchCounts& c = p.counts;
    total.listed += c.listed;
    total.applied += c.applied;
    total.otherVersion += c.otherVersion;
    total.notInGame += c.notInGame;
    total.missing += c.missing;
    total.damaged += c.damaged;
    total.failed += c.failed;
    total.above += c.above;
  }
  return total;
}

bool planRun(Archive& archive, const JournalVerdict& verdict, bool compareAll, Layers& layers,
             bool force, Listener<RunOutcome>& listener, RunPlan* plan) {
  Status s = archive.length(&plan->originalLength);
  if (!s.ok()) {
    plan->originalLength = -1;
    listener.heard({.event = RunEvent::NothingAdded, .severity = Severity::Error, .status = s});
    return false;
  }
  return Planner(archive, verdict, compareAll, layers, force, listener, *plan).scan();
}

bool planRevert(Archive& archive, const JournalVerdict& verdict,
                const std::vector<std::string>& patterns, Layers& layers,
                Listener<RunOutcome>& listener, RunPlan* plan, std::vector<std::string>* again) {
  Status s = archive.length(&plan->originalLength);
  if (!s.ok()) {
    plan->originalLength = -1;
    listener.heard({.event = RunEvent::NothingAdded, .severity = Severity::Error, .status = s});
    return false;
  }
  Reverter(archive, verdict, layers, listener, *plan).revert(patterns, again);
  return true;
}

void tellPatchLeft(const RunPlan& plan, Listener<RunOutcome>& listener) {
  for (const PatchPlan& patch : plan.patches) {
    const PatchLeft& left = patch.left;
    const std::pair<RunEvent, const std::vector<std::string>*> lists[] = {
        {RunEvent::PatchOtherVersion, &left.otherVersion},
        {RunEvent::PatchNotInGame, &left.notInGame},
        {RunEvent::PatchMissing, &left.missing},
        {RunEvent::PatchDamaged, &left.damaged},
    };
    for (const auto& [event, names] : lists) {
      if (names->empty()) continue;
      listener.heard({.event = event,
                      .severity = Severity::Error,
                      .subject = patch.layer->own() ? std::string() : patch.manifest,
                      .names = *names});
    }
  }
}

void tellLayers(const RunPlan& plan, Listener<RunOutcome>& listener) {
  for (const ModLeaving& mod : plan.leaving) {
    listener.heard({.event = mod.gone ? RunEvent::ModGone : RunEvent::ModNoLongerGives,
                    .severity = Severity::Note,
                    .subject = escapeName(mod.layer, true),  // a note is printed as it is
                    .count = mod.entries});
  }
  for (const LayerConflict& c : plan.conflicts) {
    listener.heard({.event = RunEvent::LayerConflict,
                    .severity = Severity::Warning,
                    .subject = c.entry,
                    .other = c.winner,
                    .names = c.others});
  }
}
