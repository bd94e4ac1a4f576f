#include "archive/journal_policy.h"

namespace {

using Action = JournalStep::Action;
using Reason = JournalStep::Reason;
using State = JournalVerdict::State;
using After = JournalFacts::After;

// Why a journal that must not be acted on is not (state is untrusted).
Reason untrusted(State state) {
  return state == State::Stale     ? Reason::Stale
         : state == State::Damaged ? Reason::Damaged
                                   : Reason::Unreadable;
}

JournalStep forRun(const JournalVerdict& v, const JournalFacts& facts) {
  // The journal begun in place of one set aside must read back as one: no
  // run goes beside a journal that is not.
  if (facts.after == After::SettingAside) {
    return v.state == State::Sound ? JournalStep{}
                                   : JournalStep{Action::Refuse, Reason::BegunUnsound};
  }
  // What finishing left is judged again: it is sound, or gone, or not to
  // be trusted.
  if (facts.after == After::Finishing && !v.untrusted()) return {};
  switch (v.state) {
    case State::None:
    case State::Sound:
      return {};
    case State::Unfinished:
      return {Action::FinishCutShort, Reason::CutShort};
    case State::Original:
      // The original again by length and fields; by data and index too
      // where the journal kept their fingerprints (repack 1.1 kept none),
      // or the journal is set aside: nothing may be dropped that is not
      // known to be the original.
      if (!facts.originalsCompared) return {Action::Refuse, Reason::OriginalsNotCompared};
      if (facts.updated) return {Action::SetAside, Reason::Updated};
      if (!facts.indexAsItBegan) return {Action::SetAside, Reason::NotAsItBegan};
      if (v.fingerprints.empty()) return {Action::SetAside, Reason::NoFingerprints};
      return {Action::DropJournal, Reason::OriginalAgain};
    case State::Stale:
    case State::Damaged:
      return {Action::SetAside, untrusted(v.state)};
    case State::Unreadable:
      // Not judged, so never set aside: it may well describe this archive.
      return {Action::Refuse, Reason::Unreadable};
  }
  return {};
}

JournalStep forTakeBack(bool undo, const JournalVerdict& v, const JournalFacts& facts) {
  if (facts.after == After::Finishing) {
    // Recovery did the very operation asked for, which is not done twice:
    // an undo, where it took a run back (an undo or a restore cut short, or
    // a run dropped before it changed an entry); a restore, where no run is
    // left.
    const bool same = undo ? facts.finished != JournalVerdict::Cut::RunInFields
                           : v.state == State::None || (v.state == State::Sound && v.runs == 0);
    if (same) return {Action::Done, Reason::CutShortFinished};
    if (v.state == State::Unfinished) return {Action::Refuse, Reason::NotFinished};
  }
  switch (v.state) {
    case State::Sound:
      if (v.runs > 0) return {};
      // A run was cut short as it began: nothing else was ever recorded.
      return undo ? JournalStep{Action::Refuse, Reason::NoRun}
                  : JournalStep{Action::DropJournal, Reason::NoRun};
    case State::None:
      return {Action::Refuse, Reason::NoJournal};
    case State::Original:
      // Nothing of the runs is left by length and fields; the data must be
      // the originals' too, or an update rewrote entries in place.
      if (facts.originalsChanged) return {Action::Refuse, Reason::OriginalsChanged};
      // Kept where it is not known to be the original: a later journal
      // must not begin on it as if it were.
      if (!facts.knownOriginal || v.fingerprints.empty()) {
        return {Action::Done, Reason::NotKnownOriginal};
      }
      return {Action::DropJournal, Reason::OriginalAgain};
    case State::Stale:
    case State::Damaged:
    case State::Unreadable:
      return {Action::Refuse, untrusted(v.state)};
    case State::Unfinished:
      return {Action::FinishCutShort, Reason::CutShort};
  }
  return {};
}

JournalStep forExport(const JournalVerdict& v) {
  switch (v.state) {
    case State::None:
      return {Action::Refuse, Reason::NoJournal};
    case State::Unfinished:
      return {Action::Refuse, Reason::CutShort};
    case State::Original:
      return {Action::Refuse, Reason::OriginalAgain};
    case State::Stale:
    case State::Damaged:
    case State::Unreadable:
      return {Action::Refuse, untrusted(v.state)};
    case State::Sound:
      break;
  }
  return {};
}

JournalStep forRead(const JournalVerdict& v, const JournalFacts& facts) {
  switch (v.state) {
    case State::None:
      if (facts.readsOriginals) return {Action::Refuse, Reason::NoJournal};
      return {};
    case State::Sound:
    case State::Unfinished:
      if (facts.readsOriginals && facts.originalsChanged) {
        return {Action::Refuse, Reason::OriginalsChanged};
      }
      // A run cut short is told of: the next run changes what the entries
      // hold.
      return v.state == State::Unfinished ? JournalStep{Action::Proceed, Reason::CutShort}
                                          : JournalStep{};
    case State::Original:
      // Nothing is modded: what the entries hold is the original.
      return {Action::Proceed, Reason::OriginalAgain};
    case State::Stale:
    case State::Damaged:
    case State::Unreadable:
      // What the entries hold now is read whatever the journal says; it
      // tells nothing of what they held before.
      return {facts.readsOriginals ? Action::Refuse : Action::Proceed, untrusted(v.state)};
  }
  return {};
}

JournalStep forCheck(const JournalVerdict& v, const JournalFacts& facts) {
  switch (v.state) {
    case State::None:
      return {Action::Done, Reason::NoJournal};
    case State::Stale:
      // A journal of the version before a game's update: the update is
      // told, and the next run sets the journal aside; nothing is wrong
      // with the archive.
      if (facts.updated) return {Action::Done, Reason::Updated};
      [[fallthrough]];
    case State::Damaged:
    case State::Unreadable:
      return {Action::Refuse, untrusted(v.state)};
    case State::Original:
      if (facts.updated) return {Action::Done, Reason::Updated};
      return {Action::Done, Reason::OriginalAgain};
    case State::Unfinished:
      return {Action::Proceed, Reason::CutShort};
    case State::Sound:
      break;
  }
  return {};
}

}  // namespace

JournalStep stepFor(JournalCommand command, const JournalVerdict& v, const JournalFacts& facts) {
  switch (command) {
    case JournalCommand::Run:
      return forRun(v, facts);
    case JournalCommand::Undo:
    case JournalCommand::Restore:
      return forTakeBack(command == JournalCommand::Undo, v, facts);
    case JournalCommand::Export:
      return forExport(v);
    case JournalCommand::Read:
      return forRead(v, facts);
    case JournalCommand::Check:
      return forCheck(v, facts);
  }
  return {};
}
