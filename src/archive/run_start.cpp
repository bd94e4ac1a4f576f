#include "archive/run_start.h"

#include <cstdint>
#include <string>

#include "archive/journal_policy.h"
#include "archive/layout.h"
#include "archive/names.h"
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
    case UpdateLine::Kind::Removed:
      break;
  }
  return RunEvent::UpdateRemoved;
}

}  // namespace

bool startJournal(Archive& archive, JournalWriter& tx, Listener<RunOutcome>& listener) {
  using Action = JournalStep::Action;
  using Reason = JournalStep::Reason;
  auto refused = [&](RunOutcome outcome) {
    listener.heard(outcome);
    return false;
  };
  Status s = tx.open();
  if (!s.ok()) return refused(failure(RunEvent::NotStarted, s));
  // The verdict is read where it stands, not copied (it holds an entry for
  // each recorded field): what is needed of it after the journal changes is
  // kept first.
  const std::string& journal = tx.journalPath();
  JournalFacts facts;
  JournalStep step = stepFor(JournalCommand::Run, tx.verdict(), facts);
  if (step.action == Action::FinishCutShort) {
    const std::string finished = tx.verdict().finished();
    s = tx.finishCutShort();
    if (!s.ok()) return refused(failure(RunEvent::NotStarted, s));
    listener.heard({.event = RunEvent::JournalFinished,
                    .severity = Severity::Warning,
                    .archive = archive.path(),
                    .detail = finished});
    facts.after = JournalFacts::After::Finishing;
    step = stepFor(JournalCommand::Run, tx.verdict(), facts);
  }
  if (step.action == Action::Proceed) return true;
  const JournalVerdict& now = tx.verdict();
  // A new version of the archive (a game update, or its file check putting
  // the original back): the originals the journal keeps tell which entries
  // it changed, before the journal goes.
  UpdateReport update;
  Status compared;
  if (now.state == JournalVerdict::State::Original || now.state == JournalVerdict::State::Stale) {
    compared = compareOriginals(tx.journal(), archive, &update);
    facts.originalsCompared = compared.ok();
    facts.updated = update.any();
  }
  // The original again by length and fields, and by data and index where
  // the journal kept their fingerprints (repack 1.1 kept none).
  if (now.state == JournalVerdict::State::Original && compared.ok()) {
    s = tx.indexAsItBegan(nullptr, &facts.indexAsItBegan);
    if (!s.ok()) return refused(failure(RunEvent::NothingAdded, s));
  }
  step = stepFor(JournalCommand::Run, now, facts);
  if (step.action == Action::Refuse) {
    if (step.reason == Reason::OriginalsNotCompared) {
      // Not known to be the original again: nothing may be dropped.
      return refused(failure(RunEvent::OriginalsUncompared, compared, journal));
    }
    // Not judged, so never set aside: it may well describe this archive.
    return refused({.event = RunEvent::JournalUnreadable,
                    .severity = Severity::Error,
                    .status = Status::Error(Status::Code::Denied, now.why),
                    .subject = journal,
                    .detail = now.why});
  }
  if (!compared.ok()) {
    listener.heard(
        {.event = RunEvent::UpdateUnknown, .severity = Severity::Warning, .status = compared});
  }
  if (step.action == Action::DropJournal) {
    const bool aside = now.marked();
    s = tx.dropJournal();
    if (!s.ok()) return refused(failure(RunEvent::NotStarted, s));
    listener.heard({.event = aside ? RunEvent::AsFoundAgain : RunEvent::OriginalAgain,
                    .severity = Severity::Note});
    return true;
  }
  if (step.action != Action::SetAside) return true;
  RunOutcome aside{.event = RunEvent::JournalSetAside,
                   .severity = Severity::Warning,
                   .subject = journal,
                   .archive = archive.path(),
                   .detail = now.why,
                   .reason = setAsideFor(step.reason),
                   .original = now.state == JournalVerdict::State::Original};
  s = tx.setAside(&aside.other);
  if (!s.ok()) {
    aside.event = RunEvent::JournalNotSetAside;
    aside.severity = Severity::Error;
    aside.status = s;
    return refused(aside);
  }
  listener.heard(aside);
  facts.after = JournalFacts::After::SettingAside;
  if (stepFor(JournalCommand::Run, tx.verdict(), facts).action == Action::Refuse) {
    return refused({.event = RunEvent::NewJournalUnreadable,
                    .severity = Severity::Error,
                    .status = Status::IOError(tx.verdict().why),
                    .subject = journal,
                    .other = aside.other,
                    .detail = tx.verdict().why});
  }
  for (UpdateLine& line : linesOfUpdate(update, archive.path())) {
    listener.heard({.event = eventOf(line.kind),
                    .severity = line.severity(),
                    .archive = archive.path(),
                    .names = std::move(line.names)});
  }
  return true;
}

