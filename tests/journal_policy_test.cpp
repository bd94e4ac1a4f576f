// What each command does with each state of the journal, in one table: the
// answer of stepFor for every command against every state, and for the
// facts that change it. The texts each reason turns into are tested with
// the commands themselves.
#include "archive/journal_policy.h"

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>
#include <tuple>
#include <utility>

namespace {

using Command = JournalCommand;
using State = JournalVerdict::State;
using Cut = JournalVerdict::Cut;
using After = JournalFacts::After;
using Action = JournalStep::Action;
using Reason = JournalStep::Reason;

// Names for the messages of a failed row, in the order each enum declares.
const char* const kCommands[] = {"run", "--undo", "--restore", "--export", "unpack", "--check"};
const char* const kStates[] = {"none",  "sound",   "unfinished", "original",
                               "stale", "damaged", "unreadable"};
const char* const kActions[] = {"proceed",   "finish what was cut short", "refuse",
                                "set aside", "drop the journal",          "done"};
const char* const kReasons[] = {"none",
                                "no journal",
                                "no run",
                                "cut short",
                                "not finished",
                                "cut short, finished",
                                "the original again",
                                "not known to be the original",
                                "originals not compared",
                                "originals changed",
                                "updated",
                                "another index",
                                "no fingerprints",
                                "stale",
                                "damaged",
                                "unreadable",
                                "the new journal unsound"};
static_assert(std::size(kReasons) == static_cast<size_t>(Reason::BegunUnsound) + 1);

const char* nameOf(Command c) { return kCommands[static_cast<int>(c)]; }
const char* nameOf(State s) { return kStates[static_cast<int>(s)]; }
const char* nameOf(Action a) { return kActions[static_cast<int>(a)]; }
const char* nameOf(Reason r) { return kReasons[static_cast<int>(r)]; }

// The verdict's shape that the answer reads: its state, its runs, and
// whether the journal kept fingerprints of the originals.
struct Shape {
  State state;
  size_t runs = 1;
  bool fingerprints = true;
};

JournalVerdict verdictOf(const Shape& shape) {
  JournalVerdict v;
  v.state = shape.state;
  v.runs = shape.runs;
  if (shape.fingerprints) v.fingerprints[24] = Fingerprint{};
  return v;
}

// Facts as each command gathers them.
const JournalFacts kAsFound;
const JournalFacts kNotCompared{.originalsCompared = false};
const JournalFacts kUpdated{.updated = true};
const JournalFacts kOtherIndex{.indexAsItBegan = false};
const JournalFacts kUpdatedOtherIndex{.updated = true, .indexAsItBegan = false};
const JournalFacts kOriginalsChanged{.originalsChanged = true};
const JournalFacts kNotKnownOriginal{.knownOriginal = false};
const JournalFacts kChangedNotKnown{.originalsChanged = true, .knownOriginal = false};
constexpr JournalFacts finished(Cut cut) {
  return JournalFacts{.after = After::Finishing, .finished = cut};
}
const JournalFacts kFinishedRun = finished(Cut::RunInFields);  // the one cut that leaves a run
const JournalFacts kSetAside{.after = After::SettingAside};
const JournalFacts kReadsOriginals{.readsOriginals = true};
const JournalFacts kOriginalsChangedRead{.originalsChanged = true, .readsOriginals = true};

const struct Row {
  Command command;
  Shape verdict;
  JournalFacts facts;
  Action action;
  Reason reason;
} kRows[] = {
    // A run of repack: it records beside a sound journal or none, finishes
    // what was cut short first, sets an untrusted journal aside, and never
    // goes beside one that it cannot read.
    {Command::Run, {State::None}, kAsFound, Action::Proceed, Reason::None},
    {Command::Run, {State::Sound}, kAsFound, Action::Proceed, Reason::None},
    {Command::Run, {State::Unfinished}, kAsFound, Action::FinishCutShort, Reason::CutShort},
    {Command::Run, {State::Original}, kAsFound, Action::DropJournal, Reason::OriginalAgain},
    {Command::Run, {State::Stale}, kAsFound, Action::SetAside, Reason::Stale},
    {Command::Run, {State::Damaged}, kAsFound, Action::SetAside, Reason::Damaged},
    {Command::Run, {State::Unreadable}, kAsFound, Action::Refuse, Reason::Unreadable},
    // The original again only by its data and index too; not known to be
    // it where its originals cannot be compared.
    {Command::Run, {State::Original}, kNotCompared, Action::Refuse, Reason::OriginalsNotCompared},
    {Command::Run, {State::Original}, kUpdated, Action::SetAside, Reason::Updated},
    {Command::Run, {State::Original}, kOtherIndex, Action::SetAside, Reason::NotAsItBegan},
    {Command::Run, {State::Original}, kUpdatedOtherIndex, Action::SetAside, Reason::Updated},
    {Command::Run, {State::Original, 1, false}, kAsFound, Action::SetAside, Reason::NoFingerprints},
    // A stale journal is set aside whether or not its originals compare.
    {Command::Run, {State::Stale}, kNotCompared, Action::SetAside, Reason::Stale},
    {Command::Run, {State::Stale}, kUpdated, Action::SetAside, Reason::Stale},
    // What finishing left: the run goes on, never finishing twice, unless
    // the journal is not to be trusted now.
    {Command::Run, {State::None}, kFinishedRun, Action::Proceed, Reason::None},
    {Command::Run, {State::Sound}, kFinishedRun, Action::Proceed, Reason::None},
    {Command::Run, {State::Unfinished}, kFinishedRun, Action::Proceed, Reason::None},
    {Command::Run, {State::Original}, kFinishedRun, Action::Proceed, Reason::None},
    {Command::Run, {State::Stale}, kFinishedRun, Action::SetAside, Reason::Stale},
    {Command::Run, {State::Damaged}, kFinishedRun, Action::SetAside, Reason::Damaged},
    {Command::Run, {State::Unreadable}, kFinishedRun, Action::Refuse, Reason::Unreadable},
    // The journal begun in place of one set aside reads back sound, or
    // the run adds nothing.
    {Command::Run, {State::Sound, 0}, kSetAside, Action::Proceed, Reason::None},
    {Command::Run, {State::None}, kSetAside, Action::Refuse, Reason::BegunUnsound},
    {Command::Run, {State::Damaged}, kSetAside, Action::Refuse, Reason::BegunUnsound},
    {Command::Run, {State::Unreadable}, kSetAside, Action::Refuse, Reason::BegunUnsound},

    // --undo: takes back a sound journal's last run; refuses what it cannot
    // trust; the original again is nothing to take back.
    {Command::Undo, {State::None}, kAsFound, Action::Refuse, Reason::NoJournal},
    {Command::Undo, {State::Sound}, kAsFound, Action::Proceed, Reason::None},
    {Command::Undo, {State::Sound, 0}, kAsFound, Action::Refuse, Reason::NoRun},
    {Command::Undo, {State::Unfinished}, kAsFound, Action::FinishCutShort, Reason::CutShort},
    {Command::Undo, {State::Original}, kAsFound, Action::DropJournal, Reason::OriginalAgain},
    {Command::Undo, {State::Stale}, kAsFound, Action::Refuse, Reason::Stale},
    {Command::Undo, {State::Damaged}, kAsFound, Action::Refuse, Reason::Damaged},
    {Command::Undo, {State::Unreadable}, kAsFound, Action::Refuse, Reason::Unreadable},
    // The original's length and fields: the data must be the originals',
    // and the journal stays where the archive is not known to be it.
    {Command::Undo, {State::Original}, kOriginalsChanged, Action::Refuse, Reason::OriginalsChanged},
    {Command::Undo, {State::Original}, kChangedNotKnown, Action::Refuse, Reason::OriginalsChanged},
    {Command::Undo, {State::Original}, kNotKnownOriginal, Action::Done, Reason::NotKnownOriginal},
    {Command::Undo, {State::Original, 1, false}, kAsFound, Action::Done, Reason::NotKnownOriginal},
    // Finishing took a run back: that was the undo asked for. Finishing a
    // run's fields leaves that run to undo.
    {Command::Undo, {State::Sound}, finished(Cut::Undo), Action::Done, Reason::CutShortFinished},
    {Command::Undo, {State::None}, finished(Cut::Restore), Action::Done, Reason::CutShortFinished},
    {Command::Undo,
     {State::Sound},
     finished(Cut::RunBeforeRecord),
     Action::Done,
     Reason::CutShortFinished},
    {Command::Undo,
     {State::Sound},
     finished(Cut::RunBeforeFields),
     Action::Done,
     Reason::CutShortFinished},
    {Command::Undo, {State::Sound}, kFinishedRun, Action::Proceed, Reason::None},
    {Command::Undo, {State::Sound, 0}, kFinishedRun, Action::Refuse, Reason::NoRun},
    {Command::Undo, {State::Unfinished}, kFinishedRun, Action::Refuse, Reason::NotFinished},
    {Command::Undo, {State::Stale}, kFinishedRun, Action::Refuse, Reason::Stale},

    // --restore: as --undo, but a journal that records no run is the
    // original, and it is done once no run is left.
    {Command::Restore, {State::None}, kAsFound, Action::Refuse, Reason::NoJournal},
    {Command::Restore, {State::Sound}, kAsFound, Action::Proceed, Reason::None},
    {Command::Restore, {State::Sound, 0}, kAsFound, Action::DropJournal, Reason::NoRun},
    {Command::Restore, {State::Unfinished}, kAsFound, Action::FinishCutShort, Reason::CutShort},
    {Command::Restore, {State::Original}, kAsFound, Action::DropJournal, Reason::OriginalAgain},
    {Command::Restore, {State::Stale}, kAsFound, Action::Refuse, Reason::Stale},
    {Command::Restore, {State::Damaged}, kAsFound, Action::Refuse, Reason::Damaged},
    {Command::Restore, {State::Unreadable}, kAsFound, Action::Refuse, Reason::Unreadable},
    {Command::Restore,
     {State::Original},
     kOriginalsChanged,
     Action::Refuse,
     Reason::OriginalsChanged},
    {Command::Restore,
     {State::Original},
     kNotKnownOriginal,
     Action::Done,
     Reason::NotKnownOriginal},
    {Command::Restore,
     {State::Original, 1, false},
     kAsFound,
     Action::Done,
     Reason::NotKnownOriginal},
    {Command::Restore,
     {State::None},
     finished(Cut::Restore),
     Action::Done,
     Reason::CutShortFinished},
    {Command::Restore,
     {State::Sound, 0},
     finished(Cut::RunBeforeRecord),
     Action::Done,
     Reason::CutShortFinished},
    // Runs left after finishing (an undo cut short takes back one only):
    // the restore goes on.
    {Command::Restore, {State::Sound}, finished(Cut::Undo), Action::Proceed, Reason::None},
    {Command::Restore, {State::Sound}, kFinishedRun, Action::Proceed, Reason::None},
    {Command::Restore, {State::Unfinished}, kFinishedRun, Action::Refuse, Reason::NotFinished},
    {Command::Restore, {State::Damaged}, kFinishedRun, Action::Refuse, Reason::Damaged},

    // --export: from a sound journal only; it never finishes anything.
    {Command::Export, {State::None}, kAsFound, Action::Refuse, Reason::NoJournal},
    {Command::Export, {State::Sound}, kAsFound, Action::Proceed, Reason::None},
    {Command::Export, {State::Unfinished}, kAsFound, Action::Refuse, Reason::CutShort},
    {Command::Export, {State::Original}, kAsFound, Action::Refuse, Reason::OriginalAgain},
    {Command::Export, {State::Stale}, kAsFound, Action::Refuse, Reason::Stale},
    {Command::Export, {State::Damaged}, kAsFound, Action::Refuse, Reason::Damaged},
    {Command::Export, {State::Unreadable}, kAsFound, Action::Refuse, Reason::Unreadable},

    // unpack --list, an extraction: what the entries hold now is read
    // whatever the journal says; a run cut short is told of, and what is
    // modded only where the journal describes the archive.
    {Command::Read, {State::None}, kAsFound, Action::Proceed, Reason::None},
    {Command::Read, {State::Sound}, kAsFound, Action::Proceed, Reason::None},
    {Command::Read, {State::Unfinished}, kAsFound, Action::Proceed, Reason::CutShort},
    {Command::Read, {State::Original}, kAsFound, Action::Proceed, Reason::OriginalAgain},
    {Command::Read, {State::Stale}, kAsFound, Action::Proceed, Reason::Stale},
    {Command::Read, {State::Damaged}, kAsFound, Action::Proceed, Reason::Damaged},
    {Command::Read, {State::Unreadable}, kAsFound, Action::Proceed, Reason::Unreadable},
    // unpack --originals: only a journal that describes the archive, and
    // whose originals are still what it kept, tells what the entries held.
    {Command::Read, {State::None}, kReadsOriginals, Action::Refuse, Reason::NoJournal},
    {Command::Read, {State::Sound}, kReadsOriginals, Action::Proceed, Reason::None},
    {Command::Read, {State::Unfinished}, kReadsOriginals, Action::Proceed, Reason::CutShort},
    {Command::Read, {State::Original}, kReadsOriginals, Action::Proceed, Reason::OriginalAgain},
    {Command::Read, {State::Stale}, kReadsOriginals, Action::Refuse, Reason::Stale},
    {Command::Read, {State::Damaged}, kReadsOriginals, Action::Refuse, Reason::Damaged},
    {Command::Read, {State::Unreadable}, kReadsOriginals, Action::Refuse, Reason::Unreadable},
    {Command::Read,
     {State::Sound},
     kOriginalsChangedRead,
     Action::Refuse,
     Reason::OriginalsChanged},
    {Command::Read,
     {State::Unfinished},
     kOriginalsChangedRead,
     Action::Refuse,
     Reason::OriginalsChanged},
    // What the entries hold now is read even where the originals changed.
    {Command::Read, {State::Sound}, kOriginalsChanged, Action::Proceed, Reason::None},

    // --check: the journal's line, and for a journal that describes the
    // archive, its originals; an untrusted one fails. An update found by
    // the originals the journal kept is told, and is no fault of the
    // archive's.
    {Command::Check, {State::None}, kAsFound, Action::Done, Reason::NoJournal},
    {Command::Check, {State::Sound}, kAsFound, Action::Proceed, Reason::None},
    {Command::Check, {State::Unfinished}, kAsFound, Action::Proceed, Reason::CutShort},
    {Command::Check, {State::Original}, kAsFound, Action::Done, Reason::OriginalAgain},
    {Command::Check, {State::Original}, kUpdated, Action::Done, Reason::Updated},
    {Command::Check, {State::Stale}, kAsFound, Action::Refuse, Reason::Stale},
    {Command::Check, {State::Stale}, kUpdated, Action::Done, Reason::Updated},
    {Command::Check, {State::Damaged}, kUpdated, Action::Refuse, Reason::Damaged},
    {Command::Check, {State::Damaged}, kAsFound, Action::Refuse, Reason::Damaged},
    {Command::Check, {State::Unreadable}, kAsFound, Action::Refuse, Reason::Unreadable},
};

TEST(JournalPolicy, EachCommandTakesTheStepItsRowSays) {
  int row = 0;
  for (const Row& r : kRows) {
    ++row;
    const JournalStep step = stepFor(r.command, verdictOf(r.verdict), r.facts);
    EXPECT_EQ(step, (JournalStep{r.action, r.reason}))
        << "row " << row << ": " << nameOf(r.command) << " on a journal " << nameOf(r.verdict.state)
        << " (" << r.verdict.runs << " runs): " << nameOf(step.action) << " ("
        << nameOf(step.reason) << ") where the table says " << nameOf(r.action) << " ("
        << nameOf(r.reason) << ")";
  }
}

// The table holds every command against every state, as each finds it,
// and unpack --originals too.
TEST(JournalPolicy, TheTableHasEveryCommandAgainstEveryState) {
  std::set<std::tuple<int, int, bool>> seen;
  for (const Row& r : kRows) {
    if (r.facts.after == After::Opening) {
      seen.emplace(static_cast<int>(r.command), static_cast<int>(r.verdict.state),
                   r.facts.readsOriginals);
    }
  }
  const std::pair<Command, bool> commands[] = {{Command::Run, false},     {Command::Undo, false},
                                               {Command::Restore, false}, {Command::Export, false},
                                               {Command::Read, false},    {Command::Read, true},
                                               {Command::Check, false}};
  for (const auto& [c, readsOriginals] : commands) {
    for (State s : {State::None, State::Sound, State::Unfinished, State::Original, State::Stale,
                    State::Damaged, State::Unreadable}) {
      EXPECT_TRUE(seen.count({static_cast<int>(c), static_cast<int>(s), readsOriginals}))
          << nameOf(c) << (readsOriginals ? " --originals" : "") << " against a journal "
          << nameOf(s) << " has no row";
    }
  }
}

// Asked again after its step, no command is told to finish or set aside
// twice: the answer that follows a finish or a set-aside is never that
// step again.
TEST(JournalPolicy, NoStepIsAskedTwice) {
  for (Command c : {Command::Run, Command::Undo, Command::Restore}) {
    for (State s : {State::None, State::Sound, State::Unfinished, State::Original, State::Stale,
                    State::Damaged, State::Unreadable}) {
      for (Cut cut : {Cut::RunBeforeRecord, Cut::RunBeforeFields, Cut::RunInFields, Cut::Undo,
                      Cut::Restore}) {
        const JournalStep step = stepFor(c, verdictOf({s}), finished(cut));
        EXPECT_NE(step.action, Action::FinishCutShort) << nameOf(c) << " " << nameOf(s);
      }
      EXPECT_NE(stepFor(c, verdictOf({s}), kSetAside).action, Action::SetAside)
          << nameOf(c) << " " << nameOf(s);
    }
  }
}

}  // namespace
