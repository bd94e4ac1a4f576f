#include "archive/transaction.h"

Status Transaction::open() {
  // Beside the archive's own name, asked of the open file: every spelling
  // that reaches it (on Windows a trailing dot or space, a short name,
  // another case) finds the same journal.
  std::string real, name;
  Status s = resolveLinks(archive_.path(), &real);
  if (s.ok()) s = archive_.finalName(&name);
  if (!s.ok()) return s;
  journal_ = JournalFile(journalPathFor(real, name));
  return classify();
}

Status Transaction::classify() {
  journal_.load();
  int64_t length = 0;
  Status s = archive_.length(&length);
  if (!s.ok()) return s;
  verdict_ = classifyJournal(journal_.contents(), archive_.index(), length);
  return Status::Ok();
}

Status Transaction::apply(const ArchivePlan& plan) {
  // Back to front, as the fields were written front to back.
  for (auto it = plan.writes.rbegin(); it != plan.writes.rend(); ++it) {
    Status s = archive_.writeFields(it->first, it->second);
    if (!s.ok()) return s;
  }
  Status s = archive_.sync();
  int64_t now = 0;
  if (s.ok()) s = archive_.length(&now);
  if (s.ok() && plan.cutTo >= 0 && now > plan.cutTo) {
    s = archive_.cutBack(plan.cutTo);
    if (s.ok()) s = archive_.sync();
  }
  if (!s.ok()) return s;
  return plan.keepRecords == 0 ? journal_.remove() : journal_.keepFirst(plan.keepRecords);
}

Status Transaction::finishCutShort() {
  if (verdict_.state != JournalVerdict::State::Unfinished) return Status::Ok();
  Status s = apply(verdict_.finish);
  // The fields on disk changed: the index is read again before the journal
  // is judged again.
  if (s.ok()) s = archive_.loadIndex();
  if (s.ok()) s = classify();
  return s.followedBy("; recovering the run that was cut short");
}

Status Transaction::setAside(std::string* to) {
  Status s = journal_.setAside(to);
  if (s.ok()) verdict_ = JournalVerdict{};
  return s;
}

Status Transaction::dropJournal() {
  const bool nothingLeft = verdict_.state == JournalVerdict::State::Original ||
                           (verdict_.state == JournalVerdict::State::Sound && verdict_.runs == 0);
  if (!nothingLeft) return Status::Ok();
  Status s = journal_.remove();
  if (s.ok()) verdict_ = JournalVerdict{};
  return s;
}

int64_t Transaction::journalBytes(const JournalRecord& run) const {
  int64_t header = journal_.exists() ? 0 : static_cast<int64_t>(layout::kJournalHeaderSize);
  const uint32_t version =
      journal_.exists() ? journal_.contents().version : layout::kJournalVersion;
  return header + static_cast<int64_t>(journalRecordSize(version, run));
}

bool Transaction::keepsOriginalAt(int64_t position) const {
  // A journal of version 1 has no room for it; a new one starts at the
  // archive as it is.
  if (journal_.exists() && journal_.contents().version < 2) return false;
  return verdict_.originals.count(position) == 0;
}

Status Transaction::begin(int64_t length, Console& console) {
  if (journal_.exists()) {
    Status s = journal_.openForWriting();
    recording_ = s.ok();
    return s.followedBy(
        ": the journal cannot record this run, and a run it does not record could never be "
        "undone or restored (make the journal writable, then run repack again)");
  }
  Status s = journal_.create(length);
  if (s.code() == Status::Code::AlreadyExists) {
    return s.followedBy(": another program made it just now");
  }
  if (!s.ok()) {
    console.warning(s.message() + "; this run cannot be undone");
    return Status::Ok();
  }
  recording_ = created_ = true;
  return Status::Ok();
}

void Transaction::abandon() {
  if (created_ && journal_.contents().records.empty()) (void)journal_.remove();
  created_ = false;
}

void Transaction::cutBack(int64_t length, Console& console) {
  Status s = archive_.cutBack(length);
  if (!s.ok()) {
    console.error(s.message() + "; " + std::to_string(length) +
                  " bytes were to stay, the bytes after them are unused");
  }
}

// The commit, in the order that keeps every entry pointing at whole data
// and makes the run whole or nothing:
//   1. (before: begin made the journal durable, and every byte of new data
//      was appended)
//   2. the archive is synced: the data is on stable storage before any
//      record or field points at it;
//   3. the run's record (every field's position, old and new bytes) is
//      appended to the journal and synced: from here on a crash is
//      finished by the next command, which points every entry at its data;
//   4. the fields are written in index order, 8 bytes each;
//   5. the archive is synced again, so that the run's result survives.
bool Transaction::commit(const std::vector<Staged>& staged, int64_t lengthBefore,
                         Console& console) {
  Status s = archive_.sync();
  int64_t lengthAfter = 0;
  if (s.ok()) s = archive_.length(&lengthAfter);
  if (!s.ok()) {
    console.error(s.message() + "; no entry was changed");
    cutBack(lengthBefore, console);
    return false;
  }
  if (recording_) {
    JournalRecord run;
    run.lengthBefore = lengthBefore;
    run.lengthAfter = lengthAfter;
    run.recordedAt = fileClockNow();
    for (const Staged& e : staged) run.fields.push_back(e.change);
    s = journal_.append(run);
    if (!s.ok()) {
      console.error(s.message() +
                    ": the journal cannot record this run, so no entry was changed and its data "
                    "is cut off again (free some space, then run repack again)");
      cutBack(lengthBefore, console);
      return false;
    }
  }
  for (size_t k = 0; k < staged.size(); ++k) {
    s = archive_.writeFields(staged[k].change.position, staged[k].change.after);
    if (s.ok()) continue;
    console.error(s.message() + "; the entry for " + staged[k].shown +
                  " could not be pointed at its new data: no entry of this run is changed");
    if (!rollBack(staged, k + 1, lengthBefore, console)) {
      if (recording_) console.error("the next run of repack points them all at their new data");
      return false;
    }
    if (recording_) {
      // The record goes, and a journal that held this run only with it.
      size_t keep = journal_.contents().records.size() - 1;
      Status dropped = keep == 0 ? journal_.remove() : journal_.keepFirst(keep);
      if (!dropped.ok()) console.error(dropped.message());
      created_ = false;
    }
    return false;
  }
  created_ = false;
  s = archive_.sync();
  if (!s.ok()) console.error(s.message() + "; the new entries may not survive a power loss");
  return true;
}

bool Transaction::rollBack(const std::vector<Staged>& staged, size_t n, int64_t lengthBefore,
                           Console& console) {
  // Each field written, and the one whose write failed (it may have landed
  // in part), gets its old bytes back, the failed one first; after a write
  // that fails, none is tried: it could tear fields that point at whole
  // data now.
  bool restored = true;
  for (size_t k = n; k > 0 && restored; --k) {
    const Staged& e = staged[k - 1];
    Status s = archive_.writeFields(e.change.position, e.change.before);
    if (!s.ok()) {
      console.error(s.message() + "; the entry for " + e.shown +
                    " could not get its old fields back");
      restored = false;
    }
  }
  Status s = archive_.sync();
  if (!s.ok()) {
    console.error(s.message());
    restored = false;
  }
  // The data stays while any field may still point at it.
  if (restored) cutBack(lengthBefore, console);
  return restored;
}

Status Transaction::takeBack(JournalRecord::Kind kind, const ArchivePlan& plan) {
  int64_t length = 0;
  Status s = archive_.length(&length);
  JournalRecord intent;
  intent.kind = kind;
  intent.lengthBefore = length;
  intent.lengthAfter = plan.cutTo;
  // The intent first: a crash from here on finishes the undo or restore.
  if (s.ok()) s = journal_.append(intent);
  if (s.ok()) s = apply(plan);
  return s;
}

Status Transaction::undoLast() { return takeBack(JournalRecord::Kind::Undo, verdict_.undo); }

Status Transaction::restoreAll() {
  return takeBack(JournalRecord::Kind::Restore, verdict_.restore);
}
