// The words of repack --undo, --restore and --export: every event each
// tells, and every reason an archive is not known to be the original, as
// the exact line repack prints for it. The behaviour tests look at the
// outcomes; this is the one place that looks at the words.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "archive/export_messages.h"
#include "archive/take_back_messages.h"

namespace {

using Event = TakeBackEvent;
using Why = NotTheOriginal::Why;

// The outcome of event about the archive "game.cfsi" and its journal,
// for goal; its other fields as a row sets them.
TakeBackOutcome about(Event event, TakeBackGoal goal = TakeBackGoal::Undo) {
  // Fields not assigned here keep the defaults of TakeBackOutcome, so a row that calls about()
  // alone, such as "no journal", pins the line for an outcome with nothing further filled in.
  TakeBackOutcome o;
  o.event = event;
  // The goal chooses the wording of several events: "undone:" or "restored:" when the cut-short
  // one was the one asked for, and "the undo" or "the restore" when entries are not as recorded or
  // the taking back failed.
  o.goal = goal;
  o.subject = "game.cfsi";
  o.journal = "game.cfsi.journal";
  return o;
}

// Takes the outcome by value, lets set change that copy and hands it back, so a row can be built
// in one expression inside the table's braces. The rows pass generic lambdas (auto& o), so the
// type of the first argument alone decides between this overload and the one for ExportOutcome
// further down.
template <typename Set>
TakeBackOutcome with(TakeBackOutcome o, Set set) {
  set(o);
  return o;
}

// Fills in the reason and a fixed start date. The date shows only in the lines of the three
// Begun... reasons; the other reasons leave it out, so setting it for all of them does no harm.
NotTheOriginal notOriginal(Why why) {
  NotTheOriginal n;
  n.why = why;
  // This is exactly midnight UTC, so the expected date holds only if the day is worked out in UTC:
  // in a zone behind UTC, local time would still give 1970-01-01.
  n.begunAt = 86400;  // 1970-01-02
  return n;
}

// Two names more than a line lists: the row that uses them expects e1 to e10 and then "and 2
// more", while the count in front of the list stays 12.
const std::vector<std::string> kTwelve = {"e1", "e2", "e3", "e4",  "e5",  "e6",
                                          "e7", "e8", "e9", "e10", "e11", "e12"};

// Each row pairs a filled outcome with the whole line that textOf() must return for it, compared
// character by character. The rows also feed a set of the events met, which the loop at the end
// checks against the enum, so an event without a row fails the test even when every row passes.
TEST(TakeBackMessages, EveryEventHasItsLine) {
  const auto undo = TakeBackGoal::Undo;
  const auto restore = TakeBackGoal::Restore;
  // The rows are initialised by position: a label used only in failure messages, the outcome given
  // to textOf(), and the expected line.
  const struct {
    const char* name;
    TakeBackOutcome outcome;
    std::string text;
  } rows[] = {
      {"undone, one entry", with(about(Event::Undone), [](auto& o) {
         // One entry must give the singular "1 entry"; the next row repeats the event with two to
         // pin the plural.
         o.entries = 1;
         o.length = 144;
       }),
       "undone: the last run, 1 entry; the archive is back to 144 bytes"},
      {"undone, two entries", with(about(Event::Undone), [](auto& o) {
         o.entries = 2;
         o.length = 160;
       }),
       "undone: the last run, 2 entries; the archive is back to 160 bytes"},
      {"undone, the length kept", with(about(Event::UndoneKeepingLength), [](auto& o) {
         o.entries = 1;
         o.length = 144;
         // The whole reason is assigned first and its list of others after it. The other way
         // round, the assignment would overwrite the list with the empty one from notOriginal().
         o.notOriginal = notOriginal(Why::Edited);
         // A name in this list adds the clause "and pointed d/c at it" to the middle of the
         // sentence. The reasons test below has the same reason with an empty list, where that
         // clause is absent.
         o.notOriginal.others = {"d/c"};
       }),
       "undone: the last run, 1 entry; the archive keeps its 144 bytes: another program (or a "
       "run of repack --no-journal) appended to the archive since the journal began and pointed "
       "d/c at it; its changes are left as they are"},
      {"restored", with(about(Event::Restored, restore), [](auto& o) {
         o.entries = 2;
         o.runs = 2;
         // The size in a restored line comes from originalLength; length is left unset in this
         // row, and the line still says 112 bytes.
         o.originalLength = 112;
       }),
       "restored: 2 entries of 2 runs; the archive is back to its original 112 bytes"},
      {"restored, one of one", with(about(Event::Restored, restore), [](auto& o) {
         o.entries = 1;
         o.runs = 1;
         o.originalLength = 112;
       }),
       "restored: 1 entry of 1 run; the archive is back to its original 112 bytes"},
      {"restored, unchecked", with(about(Event::RestoredUnchecked, restore), [](auto& o) {
         // One entry and two runs, so the line must read "1 entry of 2 runs": each count picks its
         // own singular or plural.
         o.entries = 1;
         o.runs = 2;
         o.originalLength = 112;
       }),
       "restored: 1 entry of 2 runs; the archive is back to the 112 bytes and the fields the "
       "journal began from (a journal of repack 1.1 kept no fingerprints to check its entries' "
       "data against)"},
      {"restored, not the original, back to where it began",
       with(about(Event::RestoredNotOriginal, restore), [](auto& o) {
         o.entries = 1;
         o.runs = 1;
         // Length and originalLength are equal, so the line says the archive "is back to the 128
         // bytes". The next row has 160 against 112 and gets the other wording, "keeps 160 bytes
         // (this journal began at 112)".
         o.length = 128;
         o.originalLength = 128;
         // With foundOn set, the line tells the day on which the journal found those bytes. The
         // reason then gives its own date, so 1970-01-02 appears twice.
         o.foundOn = true;
         o.begunAt = 86400;
         o.notOriginal = notOriginal(Why::BegunBesideAside);
         // This is the journal that was set aside, not the one being restored from, which is
         // o.journal. It has to be set after notOriginal is assigned, or that assignment would
         // clear it.
         o.notOriginal.journal = "game.cfsi.journal.stale";
       }),
       "restored: 1 entry of 1 run; the archive is back to the 128 bytes this journal found on "
       "1970-01-02, not known to be the original: the journal was begun on 1970-01-02 where "
       "another, game.cfsi.journal.stale, was set aside: that one held earlier changes; the "
       "game's own file check restores the original"},
      {"restored, not the original, longer than it began",
       with(about(Event::RestoredNotOriginal, restore), [](auto& o) {
         o.entries = 2;
         o.runs = 3;
         o.length = 160;
         o.originalLength = 112;
         // The index reason carries no date and no names, and foundOn is not set, so no day
         // appears anywhere in this line.
         o.notOriginal = notOriginal(Why::IndexDiffers);
       }),
       "restored: 2 entries of 3 runs; the archive keeps 160 bytes (this journal began at 112), "
       "not known to be the original: the archive's header or index is not what the journal "
       "began on: another program changed entries that no run recorded; the game's own file "
       "check restores the original"},
      {"the undo cut short was the one", with(about(Event::CutShortWasTheOne, undo), [](auto& o) {
         // The length is all this event needs besides the goal: no entries or runs are counted in
         // its line. The next row gives the same outcome with the other goal, and only the first
         // word differs.
         o.length = 112;
       }),
       "undone: the one that was cut short; the archive is back to 112 bytes"},
      {"the restore cut short was the one",
       with(about(Event::CutShortWasTheOne, restore), [](auto& o) { o.length = 112; }),
       "restored: the one that was cut short; the archive is back to 112 bytes"},
      {"nothing to take back", with(about(Event::NothingToTakeBack, restore), [](auto& o) {
         // The text of why goes in unchanged after "nothing to take back:", so it must read as a
         // clause without a capital or a full stop.
         o.why = "the archive already is the original that the journal started from";
       }),
       "restored: nothing to take back: the archive already is the original that the journal "
       "started from"},
      {"nothing to undo", with(about(Event::NothingToTakeBack, undo), [](auto& o) {
         o.why = "the archive already is the original that the journal started from";
       }),
       "undone: nothing to take back: the archive already is the original that the journal "
       "started from"},
      {"not known to be the original", with(about(Event::NotKnownOriginal, undo), [](auto& o) {
         // The goal is Undo here; the reasons test below builds the same event for Restore, so
         // both opening words are covered.
         o.notOriginal = notOriginal(Why::NoFingerprints);
       }),
       "undone: nothing to take back: the archive has the length and the fields that "
       "game.cfsi.journal began from, but that is not known to be the original: a journal of "
       "repack 1.1 kept no fingerprints to check its data against; the game's own file check "
       "restores the original"},
      {"no run recorded", with(about(Event::NoRunRecorded, undo), [](auto& o) {
         // This event's line opens with "restored:" for either goal: this row passes Undo and the
         // next one Restore.
         o.originalLength = 112;
       }),
       "restored: nothing to take back: game.cfsi.journal records no run, and the archive is the "
       "112 bytes it started from"},
      {"no run recorded, not the original", with(about(Event::NoRunRecorded, restore), [](auto& o) {
         o.originalLength = 112;
         // Having a reason changes the end of the line: "is the 112 bytes it started from" gives
         // way to "is not known to be the original" and the reason. The length is still set, but
         // no longer printed.
         o.notOriginal = notOriginal(Why::BegunInEmptyFile);
       }),
       "restored: nothing to take back: game.cfsi.journal records no run, and the archive is not "
       "known to be the original: the journal was begun on 1970-01-02 in an empty file that an "
       "older repack or another program left: the journal that stood there may have held "
       "earlier changes; the game's own file check restores the original"},
      {"finished what was cut short", with(about(Event::FinishedCutShort), [](auto& o) {
         // The line opens with the archive's name instead of "undone:" or "restored:", and what
         // was cut short is told by why, not by the goal: the goal here is the default Undo,
         // though the text speaks of a restore.
         o.why = "a restore was cut short; it is finished now";
       }),
       "game.cfsi: a restore was cut short; it is finished now"},
      {"no journal", about(Event::NoJournal),
       "game.cfsi: there is no record of earlier runs of repack (no game.cfsi.journal); nothing "
       "was changed"},
      {"no journal, something else there", with(about(Event::NoJournal), [](auto& o) {
         // An empty why, as in the row above, gives "(no game.cfsi.journal)". A filled one means
         // that something does stand at that name, so the brackets hold the name, a colon and the
         // explanation.
         o.why = "it is a symbolic link, not a journal";
       }),
       "game.cfsi: there is no record of earlier runs of repack (game.cfsi.journal: it is a "
       "symbolic link, not a journal); nothing was changed"},
      {"no journal, other names", with(about(Event::NoJournal), [](auto& o) { o.names = 2; }),
       "game.cfsi: there is no record of earlier runs of repack (no game.cfsi.journal); the "
       "archive's file has 2 names (hard links): its journal may stand beside another of them; "
       "nothing was changed"},
      {"no run to take back", about(Event::NoRunToTakeBack),
       "game.cfsi: there is no record of earlier runs of repack (game.cfsi.journal records "
       "none); nothing was changed"},
      {"originals changed", with(about(Event::OriginalsChanged), [](auto& o) {
         // The count in the line is the number of entryNames, as entries is not set. An item may
         // carry its own explanation after the name, and it is printed as it stands.
         o.entryNames = {"d/b: its original's data no longer matches"};
       }),
       "game.cfsi.journal describes the original's length and fields, but game.cfsi holds other "
       "data in 1 of them (d/b: its original's data no longer matches): a game update rewrote "
       "them in place, and the journal no longer matches; the game's own file check restores "
       "the original; nothing was changed, the journal is kept"},
      {"originals changed, many", with(about(Event::OriginalsChanged), [](auto& o) {
         // Twelve items against a list that stops after ten: the line counts 12, names e1 to e10
         // and sums up the rest as 12 - 10 = 2 more.
         o.entryNames = kTwelve;
       }),
       "game.cfsi.journal describes the original's length and fields, but game.cfsi holds other "
       "data in 12 of them (e1; e2; e3; e4; e5; e6; e7; e8; e9; e10; and 2 more): a game update "
       "rewrote them in place, and the journal no longer matches; the game's own file check "
       "restores the original; nothing was changed, the journal is kept"},
      {"stale", with(about(Event::Stale), [](auto& o) { o.why = "its length is 96 bytes"; }),
       "game.cfsi.journal no longer matches game.cfsi (its length is 96 bytes): the archive was "
       "replaced or changed by another program since (a game update, another tool); the game's "
       "own file check restores the original; nothing was changed, the journal is kept"},
      {"damaged", with(about(Event::Damaged), [](auto& o) { o.why = "it is cut short"; }),
       "game.cfsi.journal is damaged (it is cut short): it cannot be trusted to take back runs; "
       "the game's own file check restores the original; nothing was changed, the journal is "
       "kept"},
      {"unreadable", with(about(Event::Unreadable), [](auto& o) { o.why = "injected fault"; }),
       "game.cfsi.journal cannot be read (injected fault); nothing was changed, the journal is "
       "kept"},
      {"not finished", with(about(Event::NotFinished), [](auto& o) {
         o.why = "a run was cut short";
       }),
       "game.cfsi.journal: a run was cut short, and could not be finished; nothing was changed, "
       "the journal is kept"},
      {"the undo not as recorded", with(about(Event::NotAsRecorded, undo), [](auto& o) {
         // Here too the count comes from the list: one name gives "1 entry", and the two names of
         // the next row give "2 entries", joined by "; ".
         o.entryNames = {"d/b"};
       }),
       "game.cfsi.journal: the undo would put back 1 entry that the archive does not hold as the "
       "journal says (d/b); nothing was changed, the journal is kept; the game's own file check "
       "restores the original"},
      {"the restore not as recorded", with(about(Event::NotAsRecorded, restore), [](auto& o) {
         o.entryNames = {"d/a", "d/b"};
       }),
       "game.cfsi.journal: the restore would put back 2 entries that the archive does not hold "
       "as the journal says (d/a; d/b); nothing was changed, the journal is kept; the game's own "
       "file check restores the original"},
      {"failed", with(about(Event::Failed), [](auto& o) {
         // The status message is the whole line. It already begins with the archive's name, so
         // putting the subject in front would print that name twice.
         o.status = Status::IOError("game.cfsi: cannot open: injected fault");
       }),
       "game.cfsi: cannot open: injected fault"},
      {"failed before a change", with(about(Event::FailedJournalKept), [](auto& o) {
         // Same kind of message as above, but this event appends that nothing was changed and the
         // journal is kept.
         o.status = Status::IOError("game.cfsi: cannot read: injected fault");
       }),
       "game.cfsi: cannot read: injected fault; nothing was changed, the journal is kept"},
      {"failed undoing", with(about(Event::FailedTakingBack, undo), [](auto& o) {
         // A failure in the midst of taking back must not claim that nothing was changed; the line
         // points to the next run instead, and the goal decides whether that run finishes the undo
         // or the restore.
         o.status = Status::IOError("game.cfsi: cannot write: injected fault");
       }),
       "game.cfsi: cannot write: injected fault; the next run of repack finishes the undo"},
      {"failed restoring", with(about(Event::FailedTakingBack, restore), [](auto& o) {
         o.status = Status::IOError("game.cfsi: cannot write: injected fault");
       }),
       "game.cfsi: cannot write: injected fault; the next run of repack finishes the restore"},
  };
  std::set<Event> seen;
  for (const auto& row : rows) {
    // Adds the row's label to any failure below, since the long expected lines of neighbouring
    // rows are hard to tell apart.
    SCOPED_TRACE(row.name);
    // An EXPECT lets the loop go on after a mismatch. An ASSERT would leave the test at the first
    // wrong line, and the remaining rows and the check of the enum would never run.
    EXPECT_EQ(textOf(row.outcome), row.text);
    seen.insert(row.outcome.event);
  }
  // Every event of the enum has a row.
  for (int e = 0; e <= static_cast<int>(Event::FailedTakingBack); ++e) {
    // A set counts a value as 0 or 1, so several rows for one event are fine. The loop relies on
    // the events being numbered from 0 without gaps and on FailedTakingBack being the last; an
    // event added after it must become the new bound.
    EXPECT_EQ(seen.count(static_cast<Event>(e)), 1u) << "no row for event " << e;
  }
}

// Each reason an archive is not known to be the original, in the line of
// a not-known original.
TEST(TakeBackMessages, EveryReasonItIsNotTheOriginal) {
  // Here text is only the reason itself; the loop below puts the same beginning and end around it.
  // The others and journal columns stay empty for reasons whose sentence names no entry or no
  // second journal.
  const struct {
    Why why;
    std::vector<std::string> others;
    std::string journal;
    std::string text;
  } rows[] = {
      {Why::Edited, {}, "",
       "another program (or a run of repack --no-journal) appended to the archive since the "
       "journal began; its changes are left as they are"},
      {Why::Edited, {"d/a", "d/c"}, "",
       "another program (or a run of repack --no-journal) appended to the archive since the "
       "journal began and pointed d/a; d/c at it; its changes are left as they are"},
      {Why::BegunBesideAside, {}, "game.cfsi.journal.stale",
       "the journal was begun on 1970-01-02 where another, game.cfsi.journal.stale, was set "
       "aside: that one held earlier changes"},
      {Why::BegunInEmptyFile, {}, "",
       "the journal was begun on 1970-01-02 in an empty file that an older repack or another "
       "program left: the journal that stood there may have held earlier changes"},
      {Why::BegunBesideOtherNames, {}, "",
       "the journal was begun on 1970-01-02 beside one of the several names of the archive's "
       "file (--journal-here): another name may have a journal with earlier changes"},
      {Why::IndexDiffers, {}, "",
       "the archive's header or index is not what the journal began on: another program changed "
       "entries that no run recorded"},
      {Why::StaleBeside, {}, "game.cfsi.journal.stale",
       "a journal set aside earlier, game.cfsi.journal.stale, may hold changes made before this "
       "one began"},
      {Why::NoFingerprints, {}, "",
       "a journal of repack 1.1 kept no fingerprints to check its data against"},
  };
  std::set<Why> seen;
  for (const auto& row : rows) {
    // The rows have no label, so a failure shows the number of the reason. The two Edited rows
    // share one number and are told apart by the text in the message.
    SCOPED_TRACE(static_cast<int>(row.why));
    TakeBackOutcome o = about(Event::NotKnownOriginal, TakeBackGoal::Restore);
    // Assigned before others and journal are copied from the row, because it replaces the whole
    // reason, those two fields included.
    o.notOriginal = notOriginal(row.why);
    o.notOriginal.others = row.others;
    o.notOriginal.journal = row.journal;
    EXPECT_EQ(textOf(o),
              "restored: nothing to take back: the archive has the length and the fields that "
              "game.cfsi.journal began from, but that is not known to be the original: " +
                  row.text + "; the game's own file check restores the original");
    seen.insert(row.why);
  }
  // Starts at Edited rather than at 0, so a value placed before it would need no row.
  // NoFingerprints is the upper bound, and a reason added after it must take its place here.
  for (int w = static_cast<int>(Why::Edited); w <= static_cast<int>(Why::NoFingerprints); ++w) {
    EXPECT_EQ(seen.count(static_cast<Why>(w)), 1u) << "no row for reason " << w;
  }
}

// The export counterpart of about(). There is no goal, but a folder, which the lines about
// exported entries and incomplete patches name.
ExportOutcome exportOf(ExportEvent event) {
  ExportOutcome o;
  o.event = event;
  o.subject = "game.cfsi";
  o.folder = "../patch";
  o.journal = "game.cfsi.journal";
  return o;
}

// The same helper for export rows; the outcome returned by exportOf() selects it.
template <typename Set>
ExportOutcome with(ExportOutcome o, Set set) {
  set(o);
  return o;
}

// Works like the first test: exact lines row by row, then a check that no event of the enum was
// left out.
TEST(ExportMessages, EveryEventHasItsLine) {
  using E = ExportEvent;
  const struct {
    const char* name;
    ExportOutcome outcome;
    std::string text;
  } rows[] = {
      {"exported one", with(exportOf(E::Exported), [](auto& o) { o.entries = 1; }),
       "repack: exported 1 entry into ../patch (repack-patch.txt lists it)"},
      {"exported three", with(exportOf(E::Exported), [](auto& o) { o.entries = 3; }),
       "repack: exported 3 entries into ../patch (repack-patch.txt lists them)"},
      {"a name no file can have", with(exportOf(E::UnwritableName), [](auto& o) {
         // For this event the subject is the entry and not the archive, so it replaces the
         // "game.cfsi" that exportOf() put there.
         o.subject = "d/../x";
       }),
       "skipped the entry \"d/../x\": its name holds a NUL byte or a \"..\" component"},
      {"no journal", exportOf(E::NoJournal),
       "game.cfsi: there is no journal (game.cfsi.journal) to tell what your runs changed; "
       "nothing was exported"},
      {"cut short", with(exportOf(E::CutShort), [](auto& o) { o.why = "a run was cut short"; }),
       "game.cfsi: a run was cut short; run repack to finish it, then export again; nothing was "
       "exported"},
      {"the original again", with(exportOf(E::OriginalAgain), [](auto& o) {
         // The text of why is followed by more of the sentence, "so no entry differs from it", and
         // therefore must not end in punctuation.
         o.why = "the archive already is the original that the journal started from";
       }),
       "game.cfsi: the archive already is the original that the journal started from, so no "
       "entry differs from it; nothing was exported"},
      {"not described", with(exportOf(E::NotDescribed), [](auto& o) {
         o.why = "its length is 96 bytes";
       }),
       "game.cfsi.journal does not describe game.cfsi (its length is 96 bytes): it cannot tell "
       "what your runs changed; nothing was exported"},
      {"an original changed", with(exportOf(E::OriginalsChanged), [](auto& o) {
         // Unlike the take-back outcome, which holds a list, this one has a count and a single
         // name. With a count of 1 the name stands alone in the brackets.
         o.entries = 1;
         o.name = "d/b: its original's data no longer matches";
       }),
       "game.cfsi.journal: the originals of 1 entry are no longer what the journal kept (d/b: "
       "its original's data no longer matches): a patch made from them would fit no player's "
       "copy; nothing was exported"},
      {"originals changed", with(exportOf(E::OriginalsChanged), [](auto& o) {
         // With a count above 1 the one name kept is followed by "; and others", so the line shows
         // that it is only an example.
         o.entries = 2;
         o.name = "d/a";
       }),
       "game.cfsi.journal: the originals of 2 entries are no longer what the journal kept (d/a; "
       "and others): a patch made from them would fit no player's copy; nothing was exported"},
      {"nothing differs", exportOf(E::NothingDiffers),
       "game.cfsi: no entry differs from its original; nothing was exported"},
      {"failed", with(exportOf(E::Failed), [](auto& o) {
         o.status = Status::IOError("game.cfsi: cannot open: injected fault");
       }),
       "game.cfsi: cannot open: injected fault"},
      {"failed, nothing exported", with(exportOf(E::FailedNothingExported), [](auto& o) {
         // Differs from the row above only in its event, which adds "nothing was exported" to the
         // status message.
         o.status = Status::IOError("game.cfsi: cannot read: injected fault");
       }),
       "game.cfsi: cannot read: injected fault; nothing was exported"},
      {"one entry not written", with(exportOf(E::Incomplete), [](auto& o) { o.entries = 1; }),
       "../patch: the patch is incomplete (1 entry could not be written), and no manifest was "
       "written"},
      {"entries not written", with(exportOf(E::Incomplete), [](auto& o) { o.entries = 2; }),
       "../patch: the patch is incomplete (2 entries could not be written), and no manifest was "
       "written"},
      {"the manifest not written", with(exportOf(E::NotCompleted), [](auto& o) {
         // The message names the manifest's path, and the rest of the line names the folder from
         // o.folder, so the reader learns both what failed and which patch is unfinished.
         o.status = Status::IOError("../patch/repack-patch.txt: cannot create: injected fault");
       }),
       "../patch/repack-patch.txt: cannot create: injected fault; the patch in ../patch is "
       "incomplete"},
  };
  std::set<E> seen;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(textOf(row.outcome), row.text);
    seen.insert(row.outcome.event);
  }
  // NotCompleted has to stay the last event for this loop to reach them all; it also expects the
  // values to run from 0 without gaps.
  for (int e = 0; e <= static_cast<int>(E::NotCompleted); ++e) {
    EXPECT_EQ(seen.count(static_cast<E>(e)), 1u) << "no row for event " << e;
  }
}

}  // namespace
