#include "archive/journal_writer.h"

#include <string>
#include <utility>
#include <vector>

Status JournalWriter::apply(const ArchivePlan& plan) {
  // Back to front, as the fields were written front to back.
  for (auto it = plan.writes.rbegin(); it != plan.writes.rend(); ++it) {
    Status s = archive_.writeFields(it->first, it->second);
    if (!s.ok()) return s;
  }
  Status s = archive_.sync();
  // The records go before the data they describe: a journal that records
  // less than the archive holds, no field pointing past it, is finished by
  // a cut, whereas an archive cut shorter than a record says is not that
  // record's. A journal left with no record keeps its header until the cut
  // is made.
  if (s.ok()) s = journal_.keepFirst(plan.keepRecords);
  int64_t now = 0;
  if (s.ok()) s = archive_.length(&now);
  if (s.ok() && plan.cutTo >= 0 && now > plan.cutTo) {
    s = archive_.cutBack(plan.cutTo);
    if (s.ok()) s = archive_.sync();
  }
  if (!s.ok()) return s;
  return plan.keepRecords == 0 && !plan.keepJournal ? journal_.remove() : Status::Ok();
}

Status JournalWriter::finishCutShort() {
  if (verdict_.state != JournalVerdict::State::Unfinished) return Status::Ok();
  // Checked as an undo's or a restore's plan is: a journal whose plan would
  // point an entry outside the archive, or at data other than it says, is
  // not followed.
  Proof proof;
  Status s = prove(verdict_.finish, &proof);
  if (s.ok() && !proof.problems.empty()) {
    s = Status::Error(Status::Code::Corrupt,
                      journal_.path() + ": finishing what was cut short would point " +
                          std::to_string(proof.problems.size()) +
                          (proof.problems.size() == 1 ? " entry" : " entries") +
                          " where the archive does not hold what the journal says (" +
                          proof.problems.front() +
                          "); nothing was changed, the journal is kept; the game's own file "
                          "check restores the original");
  }
  if (s.ok()) s = apply(verdict_.finish);
  // The fields on disk changed: the index is read again before the journal
  // is judged again.
  if (s.ok()) s = archive_.loadIndex();
  if (s.ok()) s = classify();
  return s.followedBy("; recovering the run that was cut short");
}

Status JournalWriter::setAside(std::string* to, std::vector<OutdatedEntry> outdated) {
  int64_t length = 0;
  JournalBeginning beginning;
  beginning.outdated = std::move(outdated);
  Status s = archive_.length(&length);
  if (s.ok()) s = indexFingerprint(nullptr, &beginning.index);
  if (s.ok()) s = journal_.setAside(to, length, beginning);
  // The new journal, which records no run yet, judged as any other.
  if (s.ok()) s = classify();
  return s;
}

Status JournalWriter::dropJournal() {
  // Not where another program's changes stay, nor where the journal began
  // beside one set aside: its header, kept, says that the archive is not
  // known to be the original.
  const bool stays = verdict_.edited || verdict_.marked();
  const bool nothingLeft =
      verdict_.state == JournalVerdict::State::Original ||
      (verdict_.state == JournalVerdict::State::Sound && verdict_.runs == 0 && !stays);
  if (!nothingLeft) return Status::Ok();
  if (stays) {
    Status s = journal_.keepFirst(0);
    if (s.ok()) s = classify();
    return s;
  }
  Status s = journal_.remove();
  if (s.ok()) verdict_ = JournalVerdict{};
  return s;
}

int64_t JournalWriter::journalBytes(const JournalRecord& run) const {
  int64_t header =
      journal_.exists()
          ? 0
          : static_cast<int64_t>(layout::journalHeaderSize(layout::kJournalVersion, 0));
  const uint32_t version =
      journal_.exists() ? journal_.contents().version : layout::kJournalVersion;
  // Another program's append, where the run must record one first.
  int64_t length = 0;
  const int64_t outside =
      journal_.exists() && archive_.length(&length).ok() && length > verdict_.recordedLength
          ? static_cast<int64_t>(layout::recordFixedSize(version))
          : 0;
  return header + outside + static_cast<int64_t>(journalRecordSize(version, run));
}

bool JournalWriter::keepsOriginalAt(int64_t position) const {
  // A journal of version 1 has no room for it; a new one starts at the
  // archive as it is.
  if (journal_.exists() && journal_.contents().version < 2) return false;
  return verdict_.originals.count(position) == 0;
}

Status JournalWriter::beginUnrecorded(int64_t length, Listener<RunOutcome>& listener) {
  // A journal that records no run, where none is there and one can be
  // made: to it this run is another program's, so that no later restore
  // calls the archive it leaves the original.
  const bool had = journal_.exists();
  bool marked = had;
  uint64_t names = 1;
  if (!had && journal_.contents().reading != JournalContents::Reading::Unreadable &&
      archive_.linkCount(&names).ok()) {
    marked = createJournal(length, names).ok();
    journal_.close();
  }
  if (!marked) {
    listener.heard(
        {.event = RunEvent::NoMarkLeft, .severity = Severity::Warning, .archive = archive_.path()});
  }
  listener.heard({.event = RunEvent::Unrecorded,
                  .severity = Severity::Warning,
                  .other = had ? journal_.path() : std::string(),
                  .archive = archive_.path()});
  return Status::Ok();
}

Status JournalWriter::begin(int64_t length, Listener<RunOutcome>& listener, Recording how) {
  if (how.unrecorded) return beginUnrecorded(length, listener);
  if (journal_.exists()) {
    Status s = journal_.openForWriting();
    if (s.ok() && length > verdict_.recordedLength) {
      // Another program appended what some of its entries point at since
      // the last run: recorded first, so that the journal's lengths follow
      // one another to this run's.
      JournalRecord outside;
      outside.kind = JournalRecord::Kind::Outside;
      outside.lengthBefore = verdict_.recordedLength;
      outside.lengthAfter = length;
      outside.recordedAt = fileClockNow();
      s = journal_.append(outside);
      if (s.ok()) verdict_.recordedLength = length;
    }
    recording_ = s.ok();
    // Another program that has the journal open says so, and what to do.
    if (s.code() == Status::Code::Busy) {
      return s.followedBy("; a run the journal does not record could never be undone or restored");
    }
    return s.followedBy(
        ": the journal cannot record this run, and a run it does not record could never be "
        "undone or restored (make the journal writable, then run repack again)");
  }
  // Another name of the file may have the journal: a second one here would
  // record this run alone, and either would call the other's runs another
  // program's.
  uint64_t names = 1;
  Status s = archive_.linkCount(&names);
  if (!s.ok()) return s;
  if (names > 1 && !how.journalHere) {
    return Status::Error(
        Status::Code::Denied,
        archive_.path() + ": the archive's file has " + std::to_string(names) +
            " names (hard links), and no journal stands beside this one, " + journal_.path() +
            ": always run repack on the name whose journal records your runs; where none has "
            "one yet, give --journal-here to start it beside this name");
  }
  s = createJournal(length, names);
  if (s.code() == Status::Code::AlreadyExists) {
    return s.followedBy(": another program made it just now");
  }
  if (!s.ok()) {
    return s.followedBy(
        ": no journal can record this run, and a run it does not record could never be undone "
        "or restored (free some space or make the folder writable, or give --no-journal to run "
        "unrecorded)");
  }
  recording_ = created_ = true;
  return Status::Ok();
}

Status JournalWriter::createJournal(int64_t length, uint64_t names) {
  JournalBeginning beginning;
  if (names > 1) beginning.flags |= layout::kBegunBesideOtherNames;
  Status s = indexFingerprint(nullptr, &beginning.index);
  if (s.ok()) s = journal_.create(length, beginning);
  return s;
}

void JournalWriter::abandon() {
  // Not one whose header says why the archive is not known to be the
  // original: that stays true.
  if (created_ && journal_.contents().records.empty() && !journal_.contents().marked()) {
    (void)journal_.remove();
  }
  created_ = false;
}

void JournalWriter::cutBack(int64_t length, Listener<RunOutcome>& listener) {
  Status s = archive_.cutBack(length);
  if (!s.ok()) {
    listener.heard(
        {.event = RunEvent::NotCutBack, .severity = Severity::Error, .status = s, .bytes = length});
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
bool JournalWriter::commit(const std::vector<Staged>& staged, int64_t lengthBefore,
                           Listener<RunOutcome>& listener) {
  Status s = archive_.sync();
  int64_t lengthAfter = 0;
  if (s.ok()) s = archive_.length(&lengthAfter);
  if (!s.ok()) {
    listener.heard(failure(RunEvent::NoEntryChanged, s));
    cutBack(lengthBefore, listener);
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
      listener.heard(failure(RunEvent::RunNotRecorded, s));
      cutBack(lengthBefore, listener);
      return false;
    }
  }
  for (size_t k = 0; k < staged.size(); ++k) {
    s = archive_.writeFields(staged[k].change.position, staged[k].change.after);
    if (s.ok()) continue;
    listener.heard(failure(RunEvent::FieldNotWritten, s, staged[k].shown));
    if (!rollBack(staged, k + 1, listener)) {
      if (recording_) listener.heard(failure(RunEvent::NextRunFinishes, Status::Ok()));
      return false;
    }
    if (!recording_) {
      cutBack(lengthBefore, listener);
      return false;
    }
    // The record goes before its data: until it is gone, the data it
    // describes stays, and the next command drops both.
    const size_t keep = journal_.contents().records.size() - 1;
    Status dropped = journal_.keepFirst(keep);
    if (!dropped.ok()) {
      listener.heard(failure(RunEvent::RecordNotDropped, dropped));
      return false;
    }
    cutBack(lengthBefore, listener);
    // A journal that held this run only goes with it; its header alone
    // would describe the archive as well.
    if (keep == 0 && !journal_.contents().marked()) (void)journal_.remove();
    created_ = false;
    return false;
  }
  created_ = false;
  s = archive_.sync();
  if (!s.ok()) listener.heard(failure(RunEvent::NotDurable, s));
  return true;
}

bool JournalWriter::rollBack(const std::vector<Staged>& staged, size_t n,
                             Listener<RunOutcome>& listener) {
  // Each field written, and the one whose write failed (it may have landed
  // in part), gets its old bytes back, the failed one first; after a write
  // that fails, none is tried: it could tear fields that point at whole
  // data now.
  bool restored = true;
  for (size_t k = n; k > 0 && restored; --k) {
    const Staged& e = staged[k - 1];
    Status s = archive_.writeFields(e.change.position, e.change.before);
    if (!s.ok()) {
      listener.heard(failure(RunEvent::FieldNotRestored, s, e.shown));
      restored = false;
    }
  }
  Status s = archive_.sync();
  if (!s.ok()) {
    listener.heard(failure(RunEvent::Failed, s));
    restored = false;
  }
  // The data stays while any field may still point at it.
  return restored;
}

Status JournalWriter::takeBack(JournalRecord::Kind kind, const ArchivePlan& plan) {
  int64_t length = 0;
  Status s = archive_.length(&length);
  JournalRecord intent;
  intent.kind = kind;
  intent.lengthBefore = length;
  // A plan that cuts nothing (another program's data lies past the runs')
  // leaves the length as it is.
  intent.lengthAfter = plan.cutTo >= 0 ? plan.cutTo : length;
  // The intent first: a crash from here on finishes the undo or restore.
  if (s.ok()) s = journal_.append(intent);
  if (s.ok()) s = apply(plan);
  return s;
}

Status JournalWriter::undoLast() { return takeBack(JournalRecord::Kind::Undo, verdict_.undo); }

Status JournalWriter::restoreAll() {
  return takeBack(JournalRecord::Kind::Restore, verdict_.restore);
}
