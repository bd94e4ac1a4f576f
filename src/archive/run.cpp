#include "archive/run.h"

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
#include "archive/layout.h"
#include "archive/names.h"
#include "archive/patch_apply.h"
#include "archive/paths.h"
#include "archive/process.h"
#include "archive/run_plan.h"
#include "archive/scan.h"
#include "archive/transaction.h"
#include "archive/unnamed_files.h"
#include "archive/update_report.h"

namespace {

// Shows how far a long append has come, on a status line.
class Progress {
 public:
  Progress(Console& console, int64_t total) : console_(console), total_(total) {}
  ~Progress() { console_.clearStatus(); }

  // done bytes of the run's total copied, now copying shown.
  void update(int64_t done, const std::string& shown);

 private:
  Console& console_;
  const int64_t total_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_{};
};

void Progress::update(int64_t done, const std::string& shown) {
  auto now = std::chrono::steady_clock::now();
  if (now - last_ < std::chrono::milliseconds(200)) return;
  last_ = now;
  double seconds = std::chrono::duration<double>(now - start_).count();
  auto mib = [](double bytes) { return std::to_string(static_cast<long long>(bytes / 1048576)); };
  std::string text = "repack: " + mib(static_cast<double>(done)) + " of " +
                     mib(static_cast<double>(total_)) + " MiB";
  if (seconds > 0.05) text += ", " + mib(static_cast<double>(done) / seconds) + " MiB/s";
  text += ", " + shown;
  if (text.size() > 79) text = text.substr(0, 76) + "...";
  console_.status(text);
}

std::string changedWhileCopied(const std::string& shown) {
  return shown + ": changed while it was copied (another program wrote to it)";
}

// A run after its plan: the copies it planned appended to the archive and
// the entries pointed at them through the journal's protocol.
class Run {
 public:
  Run(Archive& archive, Transaction& tx, Console& console, RunPlan& plan,
      Transaction::Recording recording)
      : archive_(archive), tx_(tx), console_(console), plan_(plan), recording_(recording) {}

  // Checks that the disk has room for all of them and their record in the
  // journal, and begins the journal's record: a failure says why not, and
  // then none of them is appended.
  Status reserve();
  // Appends them, in index order.
  void appendReplacements();
  // Points the entries at their new data, durably.
  void commit();
  // The run in one line, after a run that found replacements.
  void summarize();

 private:
  void appendReplacement(PlannedCopy& planned, Progress* progress);
  // Where the next copy goes: the archive's length now, the position of
  // the copy's data and the sector its entry's fields will hold.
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
              int64_t at, int64_t* bytes, Progress* progress);
  void fail(const std::string& text) {
    console_.error(text);
    ++plan_.counts.failed;
  }

  Archive& archive_;
  Transaction& tx_;
  Console& console_;
  RunPlan& plan_;
  const Transaction::Recording recording_;
  // The entries whose new data is in the archive and whose fields still
  // hold their old values on disk.
  std::vector<Transaction::Staged> staged_;
  int64_t copied_ = 0;  // bytes of replacements appended so far
};

Status Run::reserve() {
  std::vector<PlannedCopy>& copies = plan_.copies;
  if (copies.empty()) return Status::Ok();
  const int64_t originalLength = plan_.originalLength;
  int64_t at = 0;
  Status s = archive_.appendPosition(originalLength, &at);
  // The run's record as it will be, but for the fingerprints' values.
  JournalRecord record;
  for (const PlannedCopy& p : copies) {
    const IndexEntry& e = archive_.entries()[p.entry];
    FieldChange& c = record.fields.emplace_back();
    c.source = p.replacement.stamp;
    if (tx_.keepsOriginalAt(e.indexPos)) c.original = {std::string(archive_.nameOf(e)), {}};
  }
  int64_t needed = at - originalLength + tx_.journalBytes(record);
  for (const PlannedCopy& p : copies) needed += layout::paddedSize(p.replacement.stamp.size);
  int64_t available = 0;
  if (s.ok()) s = archive_.freeSpace(&available);
  if (s.ok() && needed <= available) {
    // The journal is made durable, or found writable, before the first byte.
    s = tx_.begin(originalLength, console_, recording_);
    if (s.ok()) return s;
  } else if (s.ok()) {
    s = Status::IOError(archive_.path() + ": not enough free space: the run needs " +
                        std::to_string(needed) + " bytes and the disk has " +
                        std::to_string(available) + " bytes free");
  }
  plan_.counts.failed += static_cast<long>(copies.size());
  copies.clear();
  return s.followedBy("; nothing was added");
}

void Run::appendReplacements() {
  int64_t total = 0;
  for (const PlannedCopy& p : plan_.copies) total += p.replacement.stamp.size;
  std::optional<Progress> progress;
  if (console_.showsStatus(total)) progress.emplace(console_, total);
  for (PlannedCopy& p : plan_.copies) appendReplacement(p, progress ? &*progress : nullptr);
}

void Run::appendReplacement(PlannedCopy& p, Progress* progress) {
  auto unchanged = [&](const std::string& message) {
    return withOutcome(message, p.shown, "the entry is left unchanged",
                       "the entry for " + p.shown + " is left unchanged");
  };
  int64_t length = 0, at = 0, sectors = 0;
  Status s = placeNext(&length, &at, &sectors);
  if (!s.ok()) return fail(s.message() + "; " + p.shown + " was not added");

  // Checked again (and opened again, where it was closed): it must still be
  // the file that was measured, and stay so while it is copied, or the
  // entry would point at a mixture of two versions (or at more than the
  // space check counted).
  File source;
  FileStamp stamp;
  s = openAgain(p, &source, &stamp);
  if (!s.ok()) return fail(unchanged(s.message()));

  // The first time the journal replaces the entry, it keeps what the entry
  // held: a later version of the archive is compared with it.
  const IndexEntry& e = archive_.entries()[p.entry];
  std::optional<RecordedOriginal> original;
  s = originalOf(e, length, &original);
  if (!s.ok()) return fail(unchanged(s.message()));

  int64_t bytes = 0;
  s = copy(p, source, stamp, length, at, &bytes, progress);
  if (!s.ok()) {
    fail(unchanged(s.message()));
    return tx_.cutBack(length, console_);
  }

  Transaction::Staged& staged = staged_.emplace_back();
  staged.change = {
      .position = e.indexPos,
      .before = e.fields(),
      .after = {.offset = static_cast<uint32_t>(sectors), .size = static_cast<uint32_t>(bytes)},
      .source = stamp,
      .original = std::move(original)};
  staged.shown = p.shown;
}

Status Run::placeNext(int64_t* length, int64_t* at, int64_t* sectors) {
  Status s = archive_.length(length);
  if (s.ok()) s = archive_.appendPosition(*length, at);
  if (!s.ok()) return s;
  *sectors = (*at - archive_.dataStart()) / layout::kSectorSize;
  if (*sectors >= layout::kFieldLimit) {
    return Status::IOError(archive_.path() +
                           ": too large to take another entry (its data area holds " +
                           std::to_string(*sectors) + " sectors)");
  }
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
  if (!(*stamp == planned.stamp)) return Status::IOError(changedWhileCopied(p.shown));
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
                 int64_t at, int64_t* bytes, Progress* progress) {
  // Up to the limit and no further: a file that has grown to it since it
  // was measured is refused too.
  const int64_t before = copied_;
  std::function<void(int64_t)> onCopied;
  if (progress) onCopied = [&](int64_t n) { progress->update(before + n, p.shown); };
  Status s = archive_.appendReplacement(source, length, at, layout::kFieldLimit, bytes, onCopied);
  copied_ += *bytes;
  FileStamp after;
  if (s.ok()) s = source.stamp(&after);
  if (s.ok() && (!(after == stamp) || *bytes != stamp.size)) {
    s = Status::IOError(changedWhileCopied(p.shown));
  }
  return s;
}

void Run::summarize() {
  const RunCounts& counts = plan_.counts;
  if (counts.found == 0) return;
  int64_t length = 0;
  Status s = archive_.length(&length);
  std::string growth;
  if (s.ok()) {
    growth = "; the archive grew by " + std::to_string(length - plan_.originalLength) + " bytes";
  } else {
    console_.error(s.message());
    growth = "; the archive's length could not be read";
  }
  auto count = [](long n, const char* what) { return std::to_string(n) + " " + what; };
  console_.note("repack: " + count(counts.added, "added") + " (" +
                std::to_string(counts.addedBytes) + " bytes), " +
                count(counts.unchanged, "unchanged") + ", " + count(counts.failed, "failed") +
                ", " + count(counts.skipped, "skipped") + growth);
}

// Points the entries at their new data through the journal's protocol.
void Run::commit() {
  if (staged_.empty()) return tx_.abandon();
  // The sync of a large run takes a while: the status line says so rather
  // than vanish with the copy's.
  int64_t bytes = 0;
  for (const Transaction::Staged& e : staged_) bytes += e.change.after.size;
  if (console_.showsStatus(bytes)) console_.status("repack: syncing to disk");
  const bool committed = tx_.commit(staged_, plan_.originalLength, console_);
  console_.clearStatus();
  RunCounts& counts = plan_.counts;
  if (!committed) {
    counts.failed += static_cast<long>(staged_.size());
    return tx_.abandon();
  }
  counts.added = static_cast<long>(staged_.size());
  counts.addedBytes += bytes;
}

// An archive cut inside its data area (an interrupted download or copy)
// is refused like a damaged index: new data would land exactly where the
// cut entries point, and they would read other entries' bytes.
Status refuseTruncated(Archive& archive) {
  int64_t length = 0;
  Status s = archive.length(&length);
  if (!s.ok()) return s;
  if (archive.index().dataEnd <= length) return Status::Ok();
  long past = 0;
  for (const IndexEntry& entry : archive.entries()) {
    if (entry.size > 0 && archive.dataPosition(entry) + static_cast<int64_t>(entry.size) > length) {
      ++past;
    }
  }
  if (past == 0) return Status::Ok();
  return Status::Error(
      Status::Code::Corrupt,
      archive.path() + ": " + std::to_string(past) +
          (past == 1 ? " entry points" : " entries point") + " past the end of the archive (" +
          std::to_string(length) +
          " bytes): it is truncated, as an interrupted download or copy leaves it; nothing was "
          "added: the game's own file check repairs it");
}

// Before anything else: finishes what a run, undo or restore cut short
// left, and sets a journal that cannot be trusted aside; an error where
// neither can be done, and the run adds nothing.
Status startJournal(Archive& archive, Transaction& tx, Console& console) {
  Status s = tx.open();
  if (!s.ok()) return s;
  // The verdict is read where it stands, not copied (it holds an entry for
  // each recorded field): what is needed of it after the journal changes is
  // kept first.
  const std::string& journal = tx.journalPath();
  if (tx.verdict().state == JournalVerdict::State::Unfinished) {
    const std::string finished = tx.verdict().finished();
    s = tx.finishCutShort();
    if (!s.ok()) return s;
    console.warning(archive.path() + ": " + finished);
    // What recovery left is judged again: it is sound, or gone.
    if (!tx.verdict().untrusted()) return Status::Ok();
  }
  const JournalVerdict& now = tx.verdict();
  // A new version of the archive (a game update, or its file check putting
  // the original back): the originals the journal keeps tell which entries
  // it changed, before the journal goes.
  UpdateReport update;
  if (now.state == JournalVerdict::State::Original || now.state == JournalVerdict::State::Stale) {
    s = compareOriginals(tx.journal(), archive, &update);
    if (!s.ok() && now.state == JournalVerdict::State::Original) {
      // Not known to be the original again: nothing may be dropped.
      return s.followedBy(
          "; the originals " + journal +
          " kept could not be compared with the archive, so whether it is the original again is "
          "not known; nothing was added");
    }
    if (!s.ok()) {
      console.warning(s.message() +
                      "; which entries the archive's new version changed is not known");
    }
  }
  // The original again by length and fields, and by data and index where
  // the journal kept their fingerprints (repack 1.1 kept none).
  bool sameIndex = true;
  if (now.state == JournalVerdict::State::Original) {
    s = tx.indexAsItBegan(nullptr, &sameIndex);
    if (!s.ok()) return s.followedBy("; nothing was added");
  }
  const bool unproven = now.state == JournalVerdict::State::Original &&
                        (now.fingerprints.empty() || !sameIndex);
  if (now.state == JournalVerdict::State::Original && !update.any() && !unproven) {
    const bool aside = now.marked();
    s = tx.dropJournal();
    if (!s.ok()) return s;
    console.note(aside ? "repack: the archive is as the journal found it again; your files are "
                         "applied again"
                       : "repack: the archive is the original again; your files are applied again");
    return Status::Ok();
  }
  if (now.state != JournalVerdict::State::Original && !now.untrusted()) return Status::Ok();
  if (now.state == JournalVerdict::State::Unreadable) {
    // Not judged, so never set aside: it may well describe this archive.
    return Status::Error(Status::Code::Denied,
                         journal + " cannot be read (" + now.why +
                             "): it may record earlier runs, and a run beside it would leave them "
                             "unknown; nothing was added (make it readable, then run repack "
                             "again)");
  }
  const std::string what = now.state == JournalVerdict::State::Original
                               ? " describes the original's length and fields, but " +
                                     archive.path() +
                                     (update.any() ? " holds other data in some of them"
                                      : !sameIndex ? " has another header or index"
                                                   : " cannot be proven to hold the original's "
                                                     "data (the journal kept no fingerprints)")
                           : now.state == JournalVerdict::State::Stale
                               ? " no longer matches " + archive.path()
                           : now.state == JournalVerdict::State::Damaged ? " is damaged"
                                                                         : " cannot be read";
  const bool original = now.state == JournalVerdict::State::Original;
  const std::string why = now.why;
  std::string to;
  s = tx.setAside(&to);
  if (!s.ok()) {
    return s.followedBy(" (" + journal + what + (original ? "" : ": " + why) +
                        "); nothing was added, so that no run goes unrecorded beside it: move it "
                        "away, then run repack again");
  }
  console.warning(journal + what + (original ? "" : " (" + why + ")") +
                  "; the journal is set aside as " + to + ", and a new one is begun in its place");
  if (tx.verdict().state != JournalVerdict::State::Sound) {
    // The journal just begun must read back as one: no run goes beside a
    // journal that is not.
    return Status::IOError(journal + ": the journal begun in place of " + to +
                           " does not read back as one (" + tx.verdict().why +
                           "); nothing was added");
  }
  warnOfUpdate(update, archive.path(), console);
  return Status::Ok();
}

// What one run holds, from the archive's index to the listings of
// gameFiles/.
struct RunState {
  explicit RunState(FileSystem& fs) : archive(fs), scan(fs) {}
  Archive archive;
  ReplacementScan scan;
  Transaction tx{archive};
  std::optional<AppliedPatch> patch;
  RunPlan plan;
  std::optional<Run> run;
};

// A run left to the system to take back with its process (reachable: no
// leak checker calls it lost).
RunState* leftToTheSystem = nullptr;

// Opens the archive, loads its index and starts its journal: false, after
// an error, where the run cannot go on.
bool start(RunState& state, const std::string& archivePath, Console& console,
           const RepackOptions& options) {
  Archive& archive = state.archive;
  Status s = archive.open(archivePath, File::Access::Write);
  if (!s.ok()) {
    console.line("Impossible d'ouvrir le fichier");
    console.error(s.message());
  } else {
    // The warning about files that no entry names reads every folder: they
    // are all read now, on threads of their own, while this one loads the
    // index and reads the journal, before the scan asks. The stamps are taken
    // as if the journal's copies were to be trusted: they are not known yet,
    // and a stamp no copy asks for is not looked at.
    if (!options.quietUnnamed) state.scan.listTreeAhead(true);
    s = archive.loadIndex();
    if (s.ok()) s = refuseTruncated(archive);
    if (!s.ok()) console.error(s.message());
  }
  if (s.ok()) {
    s = startJournal(archive, state.tx, console);
    if (!s.ok()) console.error(s.message());
  }
  console.line("Add files");
  return s.ok();
}

// The run: true where it went to its end.
bool runToEnd(RunState& state, const std::string& archivePath, Console& console,
              const RepackOptions& options) {
  if (!start(state, archivePath, console, options)) return false;
  Archive& archive = state.archive;
  if (!AppliedPatch::read(archive, options.force, &state.patch, console)) return false;
  AppliedPatch* patch = state.patch ? &*state.patch : nullptr;
  RunPlan& plan = state.plan;
  const bool scanned =
      planRun(archive, state.tx.verdict(), options.compareAll, state.scan, patch, console, &plan);
  if (scanned && plan.counts.found == 0) explainNothingFound(archive, state.scan, console);
  if (patch != nullptr) patch->report(console);
  // Where nothing was found, explainNothingFound said it.
  if (!options.quietUnnamed && plan.counts.found > 0) {
    warnUnnamed(archive, state.scan, plan.found, console);
  }
  Run& run = state.run.emplace(
      archive, state.tx, console, plan,
      Transaction::Recording{.unrecorded = options.noJournal, .journalHere = options.journalHere});
  Status s = run.reserve();
  if (!s.ok()) console.error(s.message());
  run.appendReplacements();  // none where nothing was reserved
  run.commit();
  run.summarize();
  archive.close();
  return true;
}

}  // namespace

void repackArchive(const std::string& archivePath, Console& console, RepackOptions options,
                   FileSystem& fs) {
  auto state = std::make_unique<RunState>(fs);
  const bool whole = runToEnd(*state, archivePath, console, options);
  if (whole && options.processEnds) {
    // Its memory goes back to the system with the process, at once, rather
    // than block by block (a rerun over 2,000 files holds some 25,000
    // blocks: freeing them took a tenth of its time). Everything the run
    // wrote is on stable storage already, and nothing of it stays open (a
    // Windows console window may wait for Enter before the process ends):
    // the archive and the files it copied are closed, and so is the
    // journal now; no thread of its own runs on.
    state->tx.closeJournal();
    state->scan.awaitTree();
    leftToTheSystem = state.release();
  }
}
