#include "archive/run_start.h"

#include <cstdint>
#include <string>

#include "archive/journal_policy.h"
#include "archive/outdated.h"
#include "archive/update_report.h"

bool refuseTruncated(Archive& archive, Listener<RunOutcome>& listener) {
  int64_t length = 0;
  Status s = archive.length(&length);
  if (!s.ok()) {
    listener.heard(failure(RunEvent::NotStarted, s));
    return false;
  }
  if (archive.index().dataEnd <= length) return true;
  long past = 0;
  for (const IndexEntry& entry : archive.entries()) {
    if (entry.size > 0 && archive.dataPosition(entry) + static_cast<int64_t>(entry.size) > length) {
      ++past;
    }
  }
  if (past == 0) return true;
  listener.heard({.event = RunEvent::Truncated,
                  .severity = Severity::Error,
                  .status = Status::Error(Status::Code::Corrupt, "truncated"),
                  .archive = archive.path(),
                  .bytes = length,
                  .count = past});
  return false;
}

namespace {

// Why stepFor has the journal set aside, as the run tells it.
SetAsideReason setAsideFor(JournalStep::Reason reason) {
  switch (reason) {
    case JournalStep::Reason::Updated:
      return SetAsideReason::Updated;
    case JournalStep::Reason::NotAsItBegan:
      return SetAsideReason::NotAsItBegan;
    case JournalStep::Reason::NoFingerprints:
      return SetAsideReason::NoFingerprints;
    case JournalStep::Reason::Stale:
      return SetAsideReason::Stale;
    default:
      return SetAsideReason::Damaged;
  }
}

RunEvent eventOf(UpdateLine::Kind kind) {
  switch (kind) {
    case UpdateLine::Kind::Changed:
      return RunEvent::UpdateChanged;
    case UpdateLine::Kind::HowToCompare:
      return RunEvent::UpdateHowToCompare;
    case UpdateLine::Kind::Moved:
      return RunEvent::UpdateMoved;
    case UpdateLine::Kind::Move:
      return RunEvent::UpdateMove;
    case UpdateLine::Kind::Removed:
      break;
  }
  return RunEvent::UpdateRemoved;
}

// Tells outcome, an error that keeps the run from starting: false.
bool refused(Listener<RunOutcome>& listener, const RunOutcome& outcome) {
  listener.heard(outcome);
  return false;
}

// Finishes what a run, undo or restore cut short, and tells what it was;
// facts then say so. False, after an error, where it cannot be finished.
bool finishWhatWasCutShort(Archive& archive, JournalWriter& tx, Listener<RunOutcome>& listener,
                           JournalFacts* facts) {
  const std::string finished = tx.verdict().finished();
  Status s = tx.finishCutShort();
  if (!s.ok()) return refused(listener, failure(RunEvent::NotStarted, s));
  listener.heard({.event = RunEvent::JournalFinished,
                  .severity = Severity::Warning,
                  .archive = archive.path(),
                  .detail = finished});
  facts->after = JournalFacts::After::Finishing;
  return true;
}

// A new version of the archive (a game update, or its file check putting
// the original back): the originals the journal keeps tell which entries
// it changed, into *update, before the journal goes; *compared says why
// they could not be compared. The original again by length and fields is
// the original by data and index too where the journal kept their
// fingerprints (repack 1.1 kept none). What was found goes into *facts; a
// failure is of the index as the journal began.
Status compareForUpdate(Archive& archive, JournalWriter& tx, JournalFacts* facts,
                        UpdateReport* update, Status* compared) {
  const JournalVerdict& now = tx.verdict();
  if (now.state == JournalVerdict::State::Original || now.state == JournalVerdict::State::Stale) {
    *compared = compareOriginals(tx.journal(), archive, update);
    facts->originalsCompared = compared->ok();
    facts->updated = update->any();
  }
  if (now.state == JournalVerdict::State::Original && compared->ok()) {
    return tx.indexAsItBegan(nullptr, &facts->indexAsItBegan);
  }
  return Status::Ok();
}

// The error that tells why stepFor refuses the run for reason; compared
// is the comparison of the originals with the archive.
RunOutcome refusalOf(JournalStep::Reason reason, const JournalVerdict& now, const Status& compared,
                     const std::string& journal) {
  if (reason == JournalStep::Reason::OriginalsNotCompared) {
    // Not known to be the original again: nothing may be dropped.
    return failure(RunEvent::OriginalsUncompared, compared, journal);
  }
  // Not judged, so never set aside: it may well describe this archive.
  return {.event = RunEvent::JournalUnreadable,
          .severity = Severity::Error,
          .status = Status::Error(Status::Code::Denied, now.why),
          .subject = journal,
          .detail = now.why};
}

// Drops a journal whose archive is the original again, and tells it:
// false, after an error, where it cannot be dropped.
bool dropJournalDoneWith(JournalWriter& tx, Listener<RunOutcome>& listener) {
  const bool aside = tx.verdict().marked();
  Status s = tx.dropJournal();
  if (!s.ok()) return refused(listener, failure(RunEvent::NotStarted, s));
  listener.heard({.event = aside ? RunEvent::AsFoundAgain : RunEvent::OriginalAgain,
                  .severity = Severity::Note});
  return true;
}

// What update changed, told.
void tellUpdate(Archive& archive, const UpdateReport& update, const SplitChanged& split,
                Listener<RunOutcome>& listener) {
  for (UpdateLine& line : linesOfUpdate(update, archive.path())) {
    if (line.kind == UpdateLine::Kind::Changed) {
      // Made from the earlier version: only files not written since.
      if (!split.fromEarlier.empty()) {
        listener.heard({.event = RunEvent::UpdateChanged,
                        .severity = line.severity(),
                        .archive = archive.path(),
                        .names = split.fromEarlier});
      }
      if (!split.notFromEarlier.empty()) {
        listener.heard({.event = RunEvent::UpdateNotFromEarlier,
                        .severity = Severity::Note,
                        .archive = archive.path(),
                        .names = split.notFromEarlier});
      }
      continue;
    }
    listener.heard({.event = eventOf(line.kind),
                    .severity = line.severity(),
                    .archive = archive.path(),
                    .names = std::move(line.names)});
  }
}

// Sets the journal aside for reason and tells it, then what update
// changed: false, after an error, where it cannot be set aside or the new
// journal does not read back sound.
bool setJournalAside(Archive& archive, JournalWriter& tx, JournalStep::Reason reason,
                     JournalFacts* facts, const UpdateReport& update,
                     Listener<RunOutcome>& listener, bool preview) {
  const JournalVerdict& now = tx.verdict();
  const std::string& journal = tx.journalPath();
  RunOutcome aside{.event = RunEvent::JournalSetAside,
                   .severity = Severity::Warning,
                   .subject = journal,
                   .archive = archive.path(),
                   .detail = now.why,
                   .reason = setAsideFor(reason),
                   .original = now.state == JournalVerdict::State::Original};
  // Read of the old journal before it goes: what the new one carries.
  ReplacementScan scan(archive.fileSystem());
  std::vector<OutdatedEntry> carried =
      carriedForward(tx.journal(), update.changed, scan, archive.fileSystem(), fileClockNow());
  const SplitChanged split = splitChanged(update.changed, carried);
  if (preview) {
    aside.event = RunEvent::WouldSetAside;
    listener.heard(aside);
    tellUpdate(archive, update, split, listener);
    return true;
  }
  Status s = tx.setAside(&aside.other, std::move(carried));
  if (!s.ok()) {
    aside.event = RunEvent::JournalNotSetAside;
    aside.severity = Severity::Error;
    aside.status = s;
    return refused(listener, aside);
  }
  listener.heard(aside);
  facts->after = JournalFacts::After::SettingAside;
  if (stepFor(JournalCommand::Run, tx.verdict(), *facts).action == JournalStep::Action::Refuse) {
    return refused(listener, {.event = RunEvent::NewJournalUnreadable,
                              .severity = Severity::Error,
                              .status = Status::IOError(tx.verdict().why),
                              .subject = journal,
                              .other = aside.other,
                              .detail = tx.verdict().why});
  }
  tellUpdate(archive, update, split, listener);
  return true;
}

}  // namespace

bool startJournal(Archive& archive, JournalWriter& tx, Listener<RunOutcome>& listener,
                  bool preview) {
  using Action = JournalStep::Action;
  Status s = tx.open();
  if (!s.ok()) return refused(listener, failure(RunEvent::NotStarted, s));
  // The verdict is read where it stands, not copied (it holds an entry for
  // each recorded field): what is needed of it after the journal changes is
  // kept first.
  JournalFacts facts;
  JournalStep step = stepFor(JournalCommand::Run, tx.verdict(), facts);
  if (step.action == Action::FinishCutShort && preview) {
    const JournalVerdict::Cut cut = tx.verdict().cut;
    const bool dropped =
        cut == JournalVerdict::Cut::RunBeforeRecord || cut == JournalVerdict::Cut::RunBeforeFields;
    listener.heard({.event = dropped ? RunEvent::WouldDropCutShort : RunEvent::WouldFinishCutShort,
                    .severity = Severity::Warning,
                    .archive = archive.path(),
                    .detail = tx.verdict().why});
    return true;
  }
  if (step.action == Action::FinishCutShort) {
    if (!finishWhatWasCutShort(archive, tx, listener, &facts)) return false;
    step = stepFor(JournalCommand::Run, tx.verdict(), facts);
  }
  if (step.action == Action::Proceed) return true;
  UpdateReport update;
  Status compared;
  s = compareForUpdate(archive, tx, &facts, &update, &compared);
  if (!s.ok()) return refused(listener, failure(RunEvent::NothingAdded, s));
  const JournalVerdict& now = tx.verdict();
  step = stepFor(JournalCommand::Run, now, facts);
  if (step.action == Action::Refuse) {
    return refused(listener, refusalOf(step.reason, now, compared, tx.journalPath()));
  }
  if (!compared.ok()) {
    listener.heard(
        {.event = RunEvent::UpdateUnknown, .severity = Severity::Warning, .status = compared});
  }
  if (step.action == Action::DropJournal && preview) {
    // Dropped only where dropJournal would (journal_writer.h).
    listener.heard({.event = RunEvent::WouldDropJournal,
                    .severity = Severity::Note,
                    .original = !now.marked()});
    return true;
  }
  if (step.action == Action::DropJournal) return dropJournalDoneWith(tx, listener);
  if (step.action != Action::SetAside) return true;
  return setJournalAside(archive, tx, step.reason, &facts, update, listener, preview);
}
