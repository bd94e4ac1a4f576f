#include "archive/run.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive.h"
#include "archive/entry_decision.h"
#include "archive/layers.h"
#include "archive/layout.h"
#include "archive/process.h"
#include "archive/patch_apply.h"
#include "archive/run_plan.h"
#include "archive/run_start.h"
#include "archive/scan.h"
#include "archive/journal_writer.h"
#include "archive/unnamed_files.h"

namespace {

// Tells how far a long append has come, as a status line.
class Progress {
 public:
  Progress(Listener<RunOutcome>& listener, int64_t total) : listener_(listener), total_(total) {}
  ~Progress() { listener_.heard({.event = RunEvent::StatusCleared, .severity = Severity::Status}); }

  // done bytes of the run's total copied, now copying shown.
  void update(int64_t done, const std::string& shown);

 private:
  Listener<RunOutcome>& listener_;
  const int64_t total_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_{};
};

void Progress::update(int64_t done, const std::string& shown) {
  auto now = std::chrono::steady_clock::now();
  if (now - last_ < std::chrono::milliseconds(200)) return;
  last_ = now;
  listener_.heard({.event = RunEvent::Copying,
                   .severity = Severity::Status,
                   .subject = shown,
                   .bytes = done,
                   .total = total_,
                   .seconds = std::chrono::duration<double>(now - start_).count()});
}

// A replacement that is not the file measured: another program wrote to it.
Status changedWhileCopied(const std::string& shown) {
  return Status::Error(Status::Code::Changed, shown + ": changed while it was copied");
}

// A run after its plan: the copies it planned appended to the archive and
// the entries pointed at them through the journal's protocol.
class Run {
 public:
  Run(Archive& archive, JournalWriter& tx, Listener<RunOutcome>& listener, RunPlan& plan,
      JournalWriter::Recording recording)
      : archive_(archive), tx_(tx), listener_(listener), plan_(plan), recording_(recording) {}

  // Checks that the disk has room for all of them and their record in the
  // journal, and begins the journal's record: a failure is told, and then
  // none of them is appended.
  void reserve();
  // In place of reserve, the appends and the commit (a dry run): checks
  // the disk's room as reserve does and tells what they would do, in a
  // summary that says it is a preview, writing nothing: the bytes the
  // archive would grow by.
  int64_t preview();
  // Appends them, in index order.
  void appendReplacements();
  // Points the entries at their new data, durably.
  void commit();
  // The run in one line, after a run that found replacements: the bytes
  // the archive grew by (0 where its length could not be read).
  int64_t summarize();
  // How many of the copies of each shared patch's data the commit made, by
  // the patch's place in the plan.
  long patchCopiesCommitted(long patch) const {
    return committed_ && patch < static_cast<long>(patchStaged_.size()) ? patchStaged_[patch] : 0;
  }

 private:
  void appendReplacement(PlannedCopy& planned, Progress* progress);
  // Points a copy at the bytes the archive holds already.
  void pointAtKnown(PlannedCopy& planned);
  // Stages the planned pointings, checked first where they name a file.
  void stagePointings();
  // Where the data of a copy came from, for the journal.
  FedFrom fedFrom(const PlannedCopy& planned, const Fingerprint& data) const {
    return {planned.layer, plan_.keptPathOf(planned.replacement.path), data};
  }
  // Where the next copy goes: the archive's length now, the position of
  // the copy's data and the sector its entry's fields would hold (which may
  // be past what a field can hold).
  Status placeNext(int64_t* length, int64_t* at, int64_t* sectors);
  // The planned file, open: still open from the scan, or opened again and
  // checked to be the file that was measured.
  Status openAgain(PlannedCopy& planned, File* source, FileStamp* stamp);
  // What entry holds, where the journal keeps its original: the first time
  // it replaces the entry.
  Status originalOf(const IndexEntry& entry, int64_t length,
                    std::optional<RecordedOriginal>* original);
  // Appends source (stamp as measured) at at, past the archive's length
  // bytes: it must stay the file that was measured while it is copied.
  Status copy(const PlannedCopy& planned, File& source, const FileStamp& stamp, int64_t length,
              int64_t at, int64_t* bytes, Progress* progress, Fingerprinter* fingerprinter);
  // The bytes reserve checks the disk for, into *needed.
  Status neededBytes(int64_t* needed) const;
  // Tells why there is no room (s, or needed of available bytes), and
  // counts every planned copy and pointing failed: none is made.
  void refuseAll(const Status& s, int64_t needed, int64_t available);
  void fail(RunOutcome outcome) {
    listener_.heard(outcome);
    ++plan_.counts.failed;
  }

  Archive& archive_;
  JournalWriter& tx_;
  Listener<RunOutcome>& listener_;
  RunPlan& plan_;
  const JournalWriter::Recording recording_;
  // The entries whose new data is in the archive and whose fields still
  // hold their old values on disk.
  std::vector<JournalWriter::Staged> staged_;
  int64_t copied_ = 0;  // bytes of replacements appended so far
  std::vector<long> patchStaged_;  // by the patch's place in the plan
  bool committed_ = false;
  long reused_ = 0, pointedBack_ = 0;  // staged
  int64_t appended_ = 0;               // bytes of the staged copies
};

Status Run::neededBytes(int64_t* needed) const {
  const std::vector<PlannedCopy>& copies = plan_.copies;
  const int64_t originalLength = plan_.originalLength;
  int64_t at = 0;
  Status s = archive_.appendPosition(originalLength, &at);
  if (!s.ok()) return s;
  // The run's record as it will be, but for the fingerprints' values.
  JournalRecord record;
  bool appends = false;
  for (const PlannedCopy& p : copies) {
    const IndexEntry& e = archive_.entries()[p.entry];
    FieldChange& c = record.fields.emplace_back();
    c.source = p.replacement.stamp;
    if (tx_.keepsOriginalAt(e.indexPos)) c.original = {std::string(archive_.nameOf(e)), {}};
    c.fed = fedFrom(p, {});
    appends = appends || !p.known;
  }
  for (const PlannedPointing& p : plan_.pointings) {
    FieldChange& c = record.fields.emplace_back();
    c.source = p.source;
    c.fed = p.fed;
  }
  *needed = (appends ? at - originalLength : 0) + tx_.journalBytes(record);
  for (const PlannedCopy& p : copies) {
    if (!p.known) *needed += layout::paddedSize(p.replacement.stamp.size);
  }
  return Status::Ok();
}

void Run::refuseAll(const Status& s, int64_t needed, int64_t available) {
  if (s.ok()) {
    listener_.heard({.event = RunEvent::NoSpace,
                     .severity = Severity::Error,
                     .status = Status::Error(Status::Code::NoSpace, "not enough free space"),
                     .archive = archive_.path(),
                     .bytes = needed,
                     .total = available});
  } else {
    listener_.heard(failure(RunEvent::NothingAdded, s));
  }
  plan_.counts.failed += static_cast<long>(plan_.copies.size() + plan_.pointings.size());
  plan_.copies.clear();
  plan_.pointings.clear();
}

void Run::reserve() {
  if (plan_.copies.empty() && plan_.pointings.empty()) return;
  int64_t needed = 0, available = 0;
  Status s = neededBytes(&needed);
  if (s.ok()) s = archive_.freeSpace(&available);
  if (s.ok() && needed <= available) {
    // The journal is made durable, or found writable, before the first byte.
    s = tx_.begin(plan_.originalLength, listener_, recording_);
    if (s.ok()) return;
  }
  refuseAll(s, needed, available);
}

int64_t Run::preview() {
  RunCounts& counts = plan_.counts;
  int64_t length = plan_.originalLength;
  if (!plan_.copies.empty() || !plan_.pointings.empty()) {
    int64_t needed = 0, available = 0;
    Status s = neededBytes(&needed);
    if (s.ok()) s = archive_.freeSpace(&available);
    if (!s.ok() || needed > available) refuseAll(s, needed, available);
  }
  // As appendReplacements and commit would count them, each append on
  // the sector boundary after the last.
  long staged = 0, recordOnly = 0;
  for (const PlannedCopy& p : plan_.copies) {
    ++staged;
    if (p.known) {
      ++counts.reused;
      continue;
    }
    int64_t at = 0;
    if (!archive_.appendPosition(length, &at).ok()) at = length;
    length = at + layout::paddedSize(p.replacement.stamp.size);
    counts.addedBytes += p.replacement.stamp.size;
  }
  for (const PlannedPointing& p : plan_.pointings) {
    ++staged;
    if (!p.fed) ++counts.pointedBack;
    if (p.to == archive_.entries()[p.entry].fields()) ++recordOnly;
  }
  counts.added = staged - counts.pointedBack - recordOnly;
  const int64_t grown = length - plan_.originalLength;
  listener_.heard({.event = RunEvent::DryRunSummary,
                   .severity = Severity::Note,
                   .bytes = grown,
                   .lengthKnown = true,
                   .counts = counts});
  return grown;
}

void Run::appendReplacements() {
  patchStaged_.assign(plan_.patches.size(), 0);
  int64_t total = 0;
  for (const PlannedCopy& p : plan_.copies) {
    if (!p.known) total += p.replacement.stamp.size;
  }
  std::optional<Progress> progress;
  if (listener_.showsStatus(total)) progress.emplace(listener_, total);
  for (PlannedCopy& p : plan_.copies) {
    if (p.known) {
      pointAtKnown(p);
    } else {
      appendReplacement(p, progress ? &*progress : nullptr);
    }
  }
  stagePointings();
}

void Run::pointAtKnown(PlannedCopy& p) {
  // The file must still be the one whose bytes were compared with the
  // archive's.
  File source;
  FileStamp stamp, now;
  Status s = openAgain(p, &source, &stamp);
  if (s.ok()) s = source.stamp(&now);
  if (s.ok() && !(now == stamp)) s = changedWhileCopied(p.shown);
  const IndexEntry& e = archive_.entries()[p.entry];
  std::optional<RecordedOriginal> original;
  int64_t length = 0;
  if (s.ok()) s = archive_.length(&length);
  if (s.ok()) s = originalOf(e, length, &original);
  if (!s.ok()) {
    return fail(failure(s.code() == Status::Code::Changed ? RunEvent::ChangedWhileCopied
                                                          : RunEvent::LeftUnchanged,
                        std::move(s), p.shown));
  }
  JournalWriter::Staged& staged = staged_.emplace_back();
  staged.change = {.position = e.indexPos,
                   .before = e.fields(),
                   .after = *p.known,
                   .source = stamp,
                   .original = std::move(original),
                   .fed = fedFrom(p, *p.fingerprint)};
  staged.shown = p.shown;
  ++reused_;
  if (p.patch >= 0) ++patchStaged_[p.patch];
}

void Run::stagePointings() {
  for (const PlannedPointing& p : plan_.pointings) {
    const IndexEntry& e = archive_.entries()[p.entry];
    JournalWriter::Staged& staged = staged_.emplace_back();
    staged.change = {.position = e.indexPos,
                     .before = e.fields(),
                     .after = p.to,
                     .source = p.source,
                     .fed = p.fed};
    staged.shown = p.shown;
    if (!p.fed) ++pointedBack_;
  }
}

void Run::appendReplacement(PlannedCopy& p, Progress* progress) {
  auto unchanged = [&](Status why) {
    return failure(why.code() == Status::Code::Changed ? RunEvent::ChangedWhileCopied
                                                       : RunEvent::LeftUnchanged,
                   std::move(why), p.shown);
  };
  int64_t length = 0, at = 0, sectors = 0;
  Status s = placeNext(&length, &at, &sectors);
  if (!s.ok()) return fail(failure(RunEvent::NotAdded, s, p.shown));
  if (sectors >= layout::kFieldLimit) {
    return fail({.event = RunEvent::NoRoomForEntry,
                 .severity = Severity::Error,
                 .status = Status::Error(Status::Code::TooLarge, "too large to take another entry"),
                 .subject = p.shown,
                 .archive = archive_.path(),
                 .count = sectors});
  }

  // Checked again (and opened again, where it was closed): it must still be
  // the file that was measured, and stay so while it is copied, or the
  // entry would point at a mixture of two versions (or at more than the
  // space check counted).
  File source;
  FileStamp stamp;
  s = openAgain(p, &source, &stamp);
  if (!s.ok()) return fail(unchanged(s));

  // The first time the journal replaces the entry, it keeps what the entry
  // held: a later version of the archive is compared with it.
  const IndexEntry& e = archive_.entries()[p.entry];
  std::optional<RecordedOriginal> original;
  s = originalOf(e, length, &original);
  if (!s.ok()) return fail(unchanged(s));

  int64_t bytes = 0;
  Fingerprinter fingerprinter;
  s = copy(p, source, stamp, length, at, &bytes, progress, &fingerprinter);
  if (!s.ok()) {
    fail(unchanged(s));
    return tx_.cutBack(length, listener_);
  }

  JournalWriter::Staged& staged = staged_.emplace_back();
  staged.change = {
      .position = e.indexPos,
      .before = e.fields(),
      .after = {.offset = static_cast<uint32_t>(sectors), .size = static_cast<uint32_t>(bytes)},
      .source = stamp,
      .original = std::move(original),
      .fed = fedFrom(p, fingerprinter.result())};
  staged.shown = p.shown;
  appended_ += bytes;
  if (p.patch >= 0) ++patchStaged_[p.patch];
}

Status Run::placeNext(int64_t* length, int64_t* at, int64_t* sectors) {
  Status s = archive_.length(length);
  if (s.ok()) s = archive_.appendPosition(*length, at);
  if (!s.ok()) return s;
  *sectors = (*at - archive_.dataStart()) / layout::kSectorSize;
  return Status::Ok();
}

Status Run::openAgain(PlannedCopy& p, File* source, FileStamp* stamp) {
  // A file still open from the scan is the one measured: any change since
  // shows in its stamp after the copy, which is then cut back.
  OpenedReplacement& planned = p.replacement;
  *source = std::move(planned.file);
  *stamp = planned.stamp;
  if (source->isOpen()) return Status::Ok();
  Status s = openReplacementFor(archive_, planned.path, p.shown, source, stamp);
  if (!s.ok()) return s;
  if (!(*stamp == planned.stamp)) return changedWhileCopied(p.shown);
  return Status::Ok();
}

Status Run::originalOf(const IndexEntry& e, int64_t length,
                       std::optional<RecordedOriginal>* original) {
  if (!tx_.keepsOriginalAt(e.indexPos)) return Status::Ok();
  Fingerprint fingerprint;
  Status s = archive_.fingerprintOf(e, length, &fingerprint);
  if (!s.ok()) return s;
  *original = RecordedOriginal{std::string(archive_.nameOf(e)), fingerprint};
  return Status::Ok();
}

Status Run::copy(const PlannedCopy& p, File& source, const FileStamp& stamp, int64_t length,
                 int64_t at, int64_t* bytes, Progress* progress, Fingerprinter* fingerprinter) {
  // Up to the limit and no further: a file that has grown to it since it
  // was measured is refused too.
  const int64_t before = copied_;
  std::function<void(int64_t)> onCopied;
  if (progress) onCopied = [&](int64_t n) { progress->update(before + n, p.shown); };
  Status s = archive_.appendReplacement(source, length, at, layout::kFieldLimit, bytes, onCopied,
                                        fingerprinter);
  copied_ += *bytes;
  FileStamp after;
  if (s.ok()) s = source.stamp(&after);
  if (s.ok() && (!(after == stamp) || *bytes != stamp.size)) {
    s = changedWhileCopied(p.shown);
  }
  return s;
}

int64_t Run::summarize() {
  const RunCounts& counts = plan_.counts;
  if (counts.found == 0 && counts.pointedBack == 0 && counts.failed == 0) return 0;
  int64_t length = 0;
  Status s = archive_.length(&length);
  if (!s.ok()) listener_.heard(failure(RunEvent::LengthUnread, s));
  const int64_t grown = s.ok() ? length - plan_.originalLength : 0;
  listener_.heard({.event = RunEvent::Summary,
                   .severity = Severity::Note,
                   .bytes = grown,
                   .lengthKnown = s.ok(),
                   .counts = counts});
  return grown;
}

// Points the entries at their new data through the journal's protocol.
void Run::commit() {
  if (staged_.empty()) return tx_.abandon();
  // The sync of a large run takes a while: the status line says so rather
  // than vanish with the copy's.
  const int64_t bytes = appended_;
  const bool shown = listener_.showsStatus(bytes);
  if (shown) listener_.heard({.event = RunEvent::Syncing, .severity = Severity::Status});
  const bool committed = tx_.commit(staged_, plan_.originalLength, listener_);
  if (shown) listener_.heard({.event = RunEvent::StatusCleared, .severity = Severity::Status});
  RunCounts& counts = plan_.counts;
  if (!committed) {
    counts.failed += static_cast<long>(staged_.size());
    return tx_.abandon();
  }
  // A change of record alone (the same bytes, another file) is no entry
  // added.
  const long recordOnly = std::count_if(staged_.begin(), staged_.end(), [](const auto& e) {
    return e.change.before == e.change.after;
  });
  counts.added = static_cast<long>(staged_.size()) - pointedBack_ - recordOnly;
  counts.reused = reused_;
  counts.pointedBack = pointedBack_;
  committed_ = true;
  counts.addedBytes += bytes;
}

// What one run holds, from the archive's index to the listings of each
// layer's gameFiles/.
struct RunState {
  explicit RunState(FileSystem& fs) : archive(fs) {}
  Archive archive;
  Layers layers;
  std::vector<NotAMod> notMods;  // under mods/, but no folders
  JournalWriter tx{archive};
  RunPlan plan;
  std::optional<Run> run;
  int64_t grewBy = 0;
  // The working folder's own layer: gameFiles/, always the last.
  Layer& own() { return *layers.back(); }
};

// A run left to the system to take back with its process (reachable: no
// leak checker calls it lost).
RunState* leftToTheSystem = nullptr;

// Opens the archive, finds the layers, loads its index and starts its
// journal: false, after an error, where the run cannot go on.
bool start(RunState& state, const std::string& archivePath, Listener<RunOutcome>& listener,
           const RepackOptions& options) {
  Archive& archive = state.archive;
  bool started = false;
  // A dry run only reads: beside readers, never beside a run.
  Status s = archive.open(archivePath,
                          options.dryRun ? File::Access::Read : File::Access::Write);
  // Standard output's lines come before any message of the start (an error
  // of the index or the journal, a note of what the journal found), as a
  // console that shows both streams shows them.
  if (!s.ok()) listener.heard({.event = RunEvent::CannotOpen, .severity = Severity::Progress});
  listener.heard({.event = RunEvent::AddFiles, .severity = Severity::Progress});
  if (!s.ok()) {
    listener.heard(failure(RunEvent::NotStarted, s));
  } else if (s = findLayers(archive.fileSystem(), &state.layers, &state.notMods); !s.ok()) {
    listener.heard(failure(RunEvent::ModsUnlisted, s));
    return false;
  } else {
    // The warning about files that no entry names reads every folder: they
    // are all read now, on threads of their own, while this one loads the
    // index and reads the journal, before the scan asks. The stamps are taken
    // as if the journal's copies were to be trusted: they are not known yet,
    // and a stamp no copy asks for is not looked at. --revert applies
    // nothing, and looks up only the names it puts back.
    if (!options.quietUnnamed && options.revert.empty()) {
      for (auto& layer : state.layers) layer->scan.listTreeAhead(true);
    }
    s = archive.loadIndex();
    if (!s.ok()) {
      listener.heard(failure(RunEvent::NotStarted, s));
    } else {
      started = refuseTruncated(archive, listener) && startJournal(archive, state.tx, listener, options.dryRun);
    }
  }
  return started;
}

// Reads the shared patch of each layer that holds one: false, after an
// error, where one cannot be used.
bool readPatches(RunState& state, Listener<RunOutcome>& listener) {
  for (auto& layer : state.layers) {
    Status s = SharedPatch::read(state.archive.fileSystem(), layer->folder, &layer->patch);
    if (s.ok()) {
      layer->patched = true;
    } else if (s.code() != Status::Code::NotFound) {
      listener.heard(failure(RunEvent::PatchUnusable, s));
      return false;
    }
  }
  return true;
}

// Before a run copies anything: names the records of each patch it leaves
// as they are, after a note where the patch was made from another version
// of the archive.
void tellWhatThePatchesLeave(Archive& archive, JournalWriter& journal, const RunPlan& plan,
                             Listener<RunOutcome>& listener) {
  for (const PatchPlan& p : plan.patches) {
    if (p.counts.otherVersion + p.counts.notInGame == 0) continue;
    bool same = true;
    int64_t before = plan.originalLength;
    Status s = p.layer->patch.madeFromThis(journal, plan.originalLength, &same, &before);
    if (s.ok() && !same) {
      const PatchSource& source = p.layer->patch.manifest().source;
      listener.heard({.event = RunEvent::PatchMadeFor,
                      .severity = Severity::Note,
                      .subject = p.manifest,
                      .archive = archive.path(),
                      .detail = source.title,
                      .bytes = source.length,
                      .total = before});
    }
  }
  tellPatchLeft(plan, listener);
}

// The plan of the run, told: false where there is none.
bool planAndTell(RunState& state, Listener<RunOutcome>& listener, const RepackOptions& options) {
  Archive& archive = state.archive;
  RunPlan& plan = state.plan;
  if (Status s = workingFolder(&plan.workingFolder); !s.ok()) plan.workingFolder.clear();
  if (!options.revert.empty()) {
    std::vector<std::string> again;
    if (!planRevert(archive, state.tx.verdict(), options.revert, state.layers, listener, &plan,
                    &again)) {
      return false;
    }
    if (!again.empty()) {
      listener.heard({.event = RunEvent::RevertAgain, .severity = Severity::Note, .names = again});
    }
    if (plan.pointings.empty() && plan.counts.failed == 0) {
      listener.heard({.event = RunEvent::RevertNothing, .severity = Severity::Note});
    }
    return true;
  }
  for (const NotAMod& notMod : state.notMods) {
    listener.heard({.event = notMod.link ? RunEvent::LinkedMod : RunEvent::NotAMod,
                    .severity = Severity::Warning,
                    .subject = notMod.path});
  }
  if (!readPatches(state, listener)) return false;
  if (!planRun(archive, state.tx.verdict(), options.compareAll, state.layers, options.force,
               listener, &plan)) {
    return false;
  }
  const PatchCounts patches = plan.patchTotal();
  const UnnamedList unnamed = options.dryRun ? UnnamedList::Complete : UnnamedList::Short;
  if (plan.counts.found == 0 && patches.listed == 0 && plan.pointings.empty() &&
      plan.counts.failed == 0) {
    explainNothingFound(archive, state.own().scan, listener, unnamed);
  }
  tellWhatThePatchesLeave(archive, state.tx, plan, listener);
  // Where nothing was found, explainNothingFound said it.
  if (!options.quietUnnamed && plan.counts.found > 0) {
    for (auto& layer : state.layers) {
      warnUnnamed(archive, layer->scan, plan.found, listener, unnamed);
    }
  }
  tellLayers(plan, listener);
  return true;
}

// The run: true where it went to its end.
bool runToEnd(RunState& state, const std::string& archivePath, Listener<RunOutcome>& listener,
              const RepackOptions& options) {
  if (!start(state, archivePath, listener, options)) return false;
  Archive& archive = state.archive;
  if (!planAndTell(state, listener, options)) return false;
  RunPlan& plan = state.plan;
  Run& run = state.run.emplace(archive, state.tx, listener, plan,
                               JournalWriter::Recording{.unrecorded = options.noJournal,
                                                        .journalHere = options.journalHere});
  std::vector<long> patchCopies(plan.patches.size(), 0);
  for (const PlannedCopy& p : plan.copies) {
    if (p.patch >= 0) ++patchCopies[p.patch];
  }
  if (options.dryRun) {
    // Everything up to the first write is done: what the writes would do
    // is told instead.
    state.grewBy = run.preview();
  } else {
    run.reserve();
    run.appendReplacements();  // none where nothing was reserved
    run.commit();
    state.grewBy = run.summarize();
  }
  for (size_t k = 0; k < plan.patches.size(); ++k) {
    PatchPlan& p = plan.patches[k];
    const long committed = options.dryRun && !plan.copies.empty()
                               ? patchCopies[k]
                               : run.patchCopiesCommitted(static_cast<long>(k));
    p.counts.applied += committed;
    p.counts.failed += patchCopies[k] - committed;
    listener.heard({.event = options.dryRun ? RunEvent::DryRunPatchSummary : RunEvent::PatchSummary,
                    .severity = Severity::Note,
                    .subject = p.manifest,
                    .patch = p.counts});
  }
  archive.close();
  return true;
}

}  // namespace

RunReport repackArchive(const std::string& archivePath, const RepackOptions& options,
                        Listener<RunOutcome>& listener, FileSystem& fs) {
  auto state = std::make_unique<RunState>(fs);
  ErrorsKept<RunOutcome> told(listener);
  const bool whole = runToEnd(*state, archivePath, told, options);
  RunReport report{.counts = state->plan.counts,
                   .patch = state->plan.patchTotal(),
                   .grewBy = state->grewBy,
                   .errors = told.errors(),
                   .status = told.first()};
  if (whole && options.processEnds) {
    // Its memory goes back to the system with the process, at once, rather
    // than block by block (a rerun over 2,000 files holds some 25,000
    // blocks: freeing them took a tenth of its time). Everything the run
    // wrote is on stable storage already, and nothing of it stays open (a
    // Windows console window may wait for Enter before the process ends):
    // the archive and the files it copied are closed, and so is the
    // journal now; no thread of its own runs on.
    state->tx.closeJournal();
    for (auto& layer : state->layers) layer->scan.awaitTree();
    leftToTheSystem = state.release();
  }
  return report;
}
