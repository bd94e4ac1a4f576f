// The words of unpack, once: every outcome its commands tell, and the line
// it becomes. The commands' own tests look at the outcomes.
#include "archive/unpack_messages.h"
#include "archive/update_report.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using Event = UnpackEvent;
using Code = Status::Code;

// Where a player most likely put the program, on Windows.
#ifdef _WIN32
#define EXE ".exe"
// The string opens with a space because the NoArchive row pastes it straight after "be started
// there", and it ends without one because the literal that follows brings its own. On Windows that
// row therefore reads "be started there (Extract All puts it ... folder) (or be given the
// archive's path)".
#define EXTRACT_ALL \
  " (Extract All puts it in a folder of its own by default: move it into the game's folder)"
#else
// The NoArchive row names the program as "unpack" EXE, relying on the joining of neighbouring
// literals, so the macro must be a string literal or nothing at all, never an expression. Here the
// row reads "unpack must sit next to", on Windows "unpack.exe must sit next to".
#define EXE ""
// Both branches have to define this name, or the NoArchive row would not compile. Empty, it leaves
// "be started there (or be given the archive's path)" with a single space at the join.
#define EXTRACT_ALL ""
#endif

// The message already begins with the path, which is what the rows using it depend on: FolderStops
// has the subject out/a.txt too, yet its line names the file once. Compare the NotWritten row
// whose status speaks of the folder out/t: there the file is added after the message. These
// constants must stand above kRows, because objects of one source file are initialized in the
// order of their definitions and the rows copy them.
const Status kDenied = Status::Error(Code::Denied, "out/a.txt: cannot create: Permission denied");
// Serves the FolderStops row that also has a leftover temporary file. That row fixes the order of
// the clauses: first the failure, then the temporary file, and last "not written, and the
// extraction stops".
const Status kFull = Status::Error(Code::NoSpace, "out/a.txt: write failed: No space left");
// This one goes into leftBehind, a second status beside the main one, for when removing the
// temporary file failed as well. Its message appears in parentheses after "its temporary file is
// left behind". The AlreadyThere, NotWritten and FolderStops rows come both with and without it,
// so the clause is checked to be absent when nothing was left.
const Status kLeft = Status::Error(Code::IOError, "cannot remove .unpack-tmp: Busy");

// One row is an outcome and the complete line expected for it, without the "unpack: error:" that
// the program puts before an error. The designated initializers must follow the order in which
// UnpackOutcome declares its members, so a new member has to be named at its own place in a row.
// An event may have several rows, one for each wording: LeftoversRemoved has one for "1 temporary
// file" and one for "3 temporary files".
const struct Row {
  // Members that a row does not name keep their defaults, and the text has to suit those too: the
  // first Listed row gives no action, modded or layer, so its last three fields are empty. A row
  // can also set a member to show that it stays out of the line. The Summary row has skipped = 5,
  // but its text ends at "4 failed", and the Listed row with both modded and outdated set says
  // just "outdated".
  UnpackOutcome outcome;
  // Spaces and tabs count. The UpdateMove and Recalled lines begin with two spaces, which set them
  // under the line before, and a Listed line holds five tabs even when its last fields are empty.
  std::string text;
} kRows[] = {
    // Reading the archive: a lower layer's words as they stand.
    {{.event = Event::NotRead, .status = Status::Error(Code::Corrupt, "a.cfsi: damaged index")},
     "a.cfsi: damaged index"},
    {{.event = Event::JournalNotRead, .status = Status::IOError("a.cfsi.journal: read failed")},
     "a.cfsi.journal: read failed"},
    {{.event = Event::RunCutShort, .subject = "a.cfsi", .why = "a run was cut short"},
     "a.cfsi: a run was cut short; the next run of repack will finish it, and this shows what "
     "the archive holds now"},

    // unpack --list: six fields with tabs between.
    {{.event = Event::Listed, .subject = "d/a.txt", .size = 5, .position = 64},
     "d/a.txt\t5\t64\t\t\t"},
    // Made from the version before a game's update: outdated, not modded.
    {{.event = Event::Listed,
      .subject = "d/a.txt",
      .modded = true,
      .outdated = true,
      .layer = "gameFiles",
      .size = 5,
      .position = 64},
     "d/a.txt\t5\t64\t\toutdated\tgameFiles"},
    {{.event = Event::Listed,
      .subject = "d/a.txt",
      .action = EntryDecision::Action::Replace,
      .modded = true,
      .layer = "mods/10-font",
      .size = 5,
      .position = 64},
     "d/a.txt\t5\t64\treplaced\tmodded\tmods/10-font"},
    {{.event = Event::Listed,
      .subject = "b",
      .action = EntryDecision::Action::Unchanged,
      .size = 0,
      .position = 16},
     "b\t0\t16\tunchanged\t\t"},
    {{.event = Event::Listed,
      .subject = "../x",
      .action = EntryDecision::Action::Blocked,
      .size = 3,
      .position = 128},
     "../x\t3\t128\tblocked\t\t"},
    {{.event = Event::Listed,
      .subject = "text/a.txt",
      .action = EntryDecision::Action::Replace,
      .feedsToo = "Text/a.txt",
      .size = 3,
      .position = 80},
     "text/a.txt\t3\t80\treplaced (its file feeds Text/a.txt too)\t\t"},
    {{.event = Event::NothingShownModded,
      .subject = "a.cfsi.journal",
      .archive = "a.cfsi",
      .journal = "a.cfsi.journal",
      .why = "its length differs"},
     "a.cfsi.journal does not describe a.cfsi (its length differs): no entry is shown as modded"},
    {{.event = Event::PatternUnmatched, .subject = "*.wav"}, "--include *.wav matches no entry"},
    {{.event = Event::Listed,
      .subject = "d/a",
      .action = EntryDecision::Action::None,
      .patched = UnpackOutcome::Patched::OtherVersion,
      .size = 5,
      .position = 64},
     "d/a\t5\t64\tother version\t\t"},
    {{.event = Event::Listed,
      .subject = "d/a",
      .patched = UnpackOutcome::Patched::Missing,
      .modded = true,
      .size = 5,
      .position = 64},
     "d/a\t5\t64\tmissing\tmodded\t"},
    {{.event = Event::Listed,
      .subject = "d/a",
      .patched = UnpackOutcome::Patched::Damaged,
      .size = 5,
      .position = 64},
     "d/a\t5\t64\tdamaged\t\t"},
    {{.event = Event::PatchNotUsable, .status = Status::IOError("repack-patch.txt: it is empty")},
     "repack-patch.txt: it is empty; a run of repack would apply nothing"},
    {{.event = Event::PatchNotInGame, .names = {"d/a", "d/b"}},
     "repack-patch.txt lists 2 entries not in this version of the game, which a run cannot "
     "apply: d/a, d/b"},

    // unpack --originals refuses.
    {{.event = Event::NoJournal, .archive = "a.cfsi", .journal = "a.cfsi.journal"},
     "a.cfsi: there is no journal (a.cfsi.journal) to tell what its entries held before repack "
     "changed them; nothing extracted (unpack without --originals extracts what the entries "
     "hold now)"},
    {{.event = Event::JournalUntrusted,
      .archive = "a.cfsi",
      .journal = "a.cfsi.journal",
      .why = "damaged"},
     "a.cfsi.journal does not describe a.cfsi (damaged): it cannot tell what the entries held "
     "before; nothing extracted (unpack without --originals extracts what the entries hold now)"},
    {{.event = Event::OriginalsChanged, .journal = "a.cfsi.journal", .names = {"b: changed"}},
     "a.cfsi.journal: the originals of 1 entry are no longer what the journal kept (b: "
     "changed); nothing extracted (unpack without --originals extracts what the entries hold "
     "now)"},
    {{.event = Event::OriginalsChanged,
      .journal = "a.cfsi.journal",
      .names = {"b: changed", "c: changed"}},
     "a.cfsi.journal: the originals of 2 entries are no longer what the journal kept (b: "
     "changed; and others); nothing extracted (unpack without --originals extracts what the "
     "entries hold now)"},

    // The extraction into a folder.
    {{.event = Event::FolderNotMade, .status = kDenied},
     "out/a.txt: cannot create: Permission denied; nothing extracted"},
    {{.event = Event::LeftoversNotRemoved, .status = Status::IOError("out: cannot list")},
     "out: cannot list"},
    {{.event = Event::LeftoversRemoved, .subject = "out", .count = 1},
     "out: removed 1 temporary file of a run that was cut short"},
    {{.event = Event::LeftoversRemoved, .subject = "out/d", .count = 3},
     "out/d: removed 3 temporary files of a run that was cut short"},
    {{.event = Event::NameSkipped, .name = "../x"},
     "skipped the entry \"../x\": its name holds a NUL byte or a \"..\" component"},
    {{.event = Event::Extracted, .subject = "out/d/a.txt"}, "extracting out/d/a.txt"},
    {{.event = Event::FoundWhole, .subject = "out/d/b.txt"}, "extracting out/d/b.txt"},
    {{.event = Event::Kept, .subject = "out/a.txt"},
     "out/a.txt: a file is already there and differs from the entry; it is kept (to get the "
     "entry's data, extract into another folder: unpack ARCHIVE FOLDER)"},
    {{.event = Event::SamePath,
      .subject = "out/dup.txt",
      .name = "dup.txt",
      .earlier = "dup.txt",
      .sameData = true},
     "out/dup.txt: an earlier entry has the same path and the same data; the first one is kept"},
    {{.event = Event::SamePath, .subject = "out/a//b", .name = "a//b", .earlier = "a/b"},
     "out/a//b: an earlier entry, a/b, has the same path here (both spell the path of one file) "
     "and different data; the first one is kept"},
    {{.event = Event::PastEnd,
      .subject = "out/last.txt",
      .size = 3,
      .position = 272,
      .length = 274},
     "out/last.txt: its data (3 bytes at byte 272) runs past the end of the archive (274 bytes); "
     "not written"},
    {{.event = Event::NoFileName, .subject = "out/d/"},
     "out/d/: the entry has no file name; not written"},
    {{.event = Event::AlreadyThere, .subject = "out/d.txt"},
     "out/d.txt: a file is already there; it is left as it is"},
    {{.event = Event::AlreadyThere, .subject = "out/d.txt", .leftBehind = kLeft},
     "out/d.txt: a file is already there; it is left as it is; its temporary file is left "
     "behind (cannot remove .unpack-tmp: Busy)"},
    // A folder that cannot be used is told once, with its other files.
    {{.event = Event::FolderUnusable,
      .status = Status::IOError("cannot use the folder out/t: it is a symbolic link"),
      .subject = "out/t/a.txt",
      .count = 199},
     "cannot use the folder out/t: it is a symbolic link; out/t/a.txt not written, nor 199 other "
     "files of the folder"},
    {{.event = Event::FolderUnusable,
      .status = Status::IOError("cannot use the folder out/t: it is a symbolic link"),
      .subject = "out/t/a.txt",
      .count = 1},
     "cannot use the folder out/t: it is a symbolic link; out/t/a.txt not written, nor 1 other "
     "file of the folder"},
    // A failure that names the file is not named again.
    {{.event = Event::NotWritten,
      .status = Status::IOError("out/a.txt: read failed: injected fault"),
      .subject = "out/a.txt"},
     "out/a.txt: read failed: injected fault; not written"},
    {{.event = Event::NotWritten,
      .status = Status::IOError("cannot use the folder out/t: it is a symbolic link"),
      .subject = "out/t/a.txt",
      .leftBehind = kLeft},
     "cannot use the folder out/t: it is a symbolic link; out/t/a.txt not written; its "
     "temporary file is left behind (cannot remove .unpack-tmp: Busy)"},
    {{.event = Event::FolderStops, .status = kDenied, .subject = "out/a.txt", .folder = "out"},
     "out/a.txt: cannot create: Permission denied; not written, and the extraction stops: out "
     "cannot be written into"},
    {{.event = Event::FolderStops,
      .status = kFull,
      .subject = "out/a.txt",
      .folder = "out",
      .leftBehind = kLeft},
     "out/a.txt: write failed: No space left; its temporary file is left behind (cannot remove "
     ".unpack-tmp: Busy); not written, and the extraction stops: out cannot be written into"},
    {{.event = Event::NotCompared, .status = Status::IOError("a.cfsi: read failed")},
     "a.cfsi: read failed"},
    {{.event = Event::Summary,
      .counts = {.extracted = 1, .alreadyThere = 2, .kept = 3, .failed = 4, .skipped = 5}},
     "unpack: 1 extracted, 2 already there, 3 kept, 4 failed"},

    // unpack --check.
    {{.event = Event::LiesOutside, .subject = "c", .size = 5, .position = 192, .length = 64},
     "c: its data (5 bytes at byte 192) lies outside the archive (64 bytes)"},
    {{.event = Event::Entries, .count = 3}, "entries: 3"},
    {{.event = Event::PointingOutside, .count = 1}, "pointing outside the archive: 1"},
    {{.event = Event::Sharing, .count = 2}, "sharing their data with another entry: 2"},
    {{.event = Event::DataArea, .bytes = 96}, "data area: 96 bytes"},
    {{.event = Event::NotCovered, .bytes = 48}, "not covered by any entry: 48 bytes"},
    {{.event = Event::JournalNone}, "journal: none"},
    {{.event = Event::JournalStale}, "journal: stale"},
    {{.event = Event::JournalDamaged}, "journal: damaged"},
    {{.event = Event::JournalUnreadable}, "journal: unreadable"},
    {{.event = Event::JournalDoneWith, .why = "the archive is its original again"},
     "journal: done with; the archive is its original again"},
    {{.event = Event::JournalUnfinished, .why = "a run was cut short"},
     "journal: unfinished (a run was cut short); the next run of repack finishes it"},
    {{.event = Event::JournalMatches, .count = 1}, "journal: matches; 1 run can be undone"},
    {{.event = Event::JournalMatches, .count = 3}, "journal: matches; 3 runs can be undone"},
    {{.event = Event::NoLongerMatches,
      .archive = "a.cfsi",
      .journal = "a.cfsi.journal",
      .why = "its length differs"},
     "a.cfsi.journal no longer matches a.cfsi (its length differs)"},
    {{.event = Event::JournalIsDamaged, .journal = "a.cfsi.journal", .why = "a bad checksum"},
     "a.cfsi.journal is damaged (a bad checksum)"},
    {{.event = Event::JournalCannotBeRead, .journal = "a.cfsi.journal", .why = "a folder"},
     "a.cfsi.journal cannot be read (a folder)"},
    {{.event = Event::UpdatedUnderFields, .archive = "a.cfsi", .journal = "a.cfsi.journal"},
     "a.cfsi.journal describes the original's length and fields, but a.cfsi holds other data "
     "in some of them"},
    {{.event = Event::UpdateNotCompared, .status = Status::IOError("a.cfsi: read failed")},
     "a.cfsi: read failed; which entries the archive's new version changed is not known"},
    {{.event = Event::UpdateChanged, .names = {"t/a.txt", "t/b.txt"}},
     "the game's update changed 2 of the entries your files replace; they were made from the "
     "earlier version: t/a.txt, t/b.txt"},
    // One command, ready to run, for any number of names of any bytes.
    {{.event = Event::UpdateHowToCompare, .archive = "a.cfsi", .names = {"t/*.txt", "b", "c", "d"}},
     "  to compare them with the new versions, extract those into a new folder: unpack "
     "--updated updated a.cfsi"},
    {{.event = Event::UpdateRemoved, .names = {"t/c.txt"}},
     "the game's update removed 1 of the entries your files replace; they are not applied: "
     "t/c.txt"},
    {{.event = Event::UpdateMoved, .names = {"t/c.txt"}},
     "the game's update moved 1 of the entries your files replace to new names; they apply "
     "again once their files are moved:"},
    {{.event = Event::UpdateMove, .names = {"t/c.txt", "t/d.txt"}},
     "  gameFiles/t/c.txt -> gameFiles/t/d.txt"},
    {{.event = Event::UpdateMove, .names = {"t/", "u/"}}, "  gameFiles/t/ -> gameFiles/u/"},
    {{.event = Event::JournalBeforeUpdate},
     "journal: of the version before the game's update; the next run of repack sets it aside "
     "and applies your files to the new version"},
    {{.event = Event::NoUpdateKnown, .archive = "a.cfsi", .journal = "a.cfsi.journal"},
     "a.cfsi.journal tells of no game update of a.cfsi (nor does a journal it set aside): "
     "nothing extracted (unpack --updated extracts the new versions of the entries an update "
     "changed)"},
    {{.event = Event::NothingUpdated},
     "the game's update only removed entries your files replace: nothing extracted"},
    // Every name, however many.
    {{.event = Event::UpdateNotFromEarlier, .names = {"t/a.txt", "t/b.txt"}},
     "unpack: the game's update also changed 2 of the entries that runs replaced whose files are "
     "written since, or not in gameFiles/: t/a.txt, t/b.txt"},
    {{.event = Event::Outdated, .names = {"t/a.txt"}},
     "1 of the entries your files replace was made from the earlier version: the game's "
     "update changed them, and their files in gameFiles/ are not written since: t/a.txt"},
    {{.event = Event::Outdated, .names = {"t/a.txt", "t/b.txt"}},
     "2 of the entries your files replace were made from the earlier version: the game's "
     "update changed them, and their files in gameFiles/ are not written since: t/a.txt, t/b.txt"},
    {{.event = Event::OriginalsNotMatching, .count = 0},
     "originals that no longer match the journal: 0"},
    {{.event = Event::OriginalRefused, .subject = "b: its data differs"},
     "b: its data differs: --restore, --undo and --originals refuse it"},
    {{.event = Event::GivenBack, .bytes = 32}, "given back by --restore and a fresh run: 32 bytes"},
    // Where unpack works, and an extraction's very end.
    {{.event = Event::NoArchive, .names = {"/home/p/Jeux"}},
     "no 00000000.cfsi in /home/p/Jeux: unpack" EXE " must sit next to 00000000.cfsi, the game's "
     "archive, and be started there" EXTRACT_ALL " (or be given the archive's path)"},
    {{.event = Event::Recap, .count = 2}, "unpack: 2 files failed or were skipped:"},
    {{.event = Event::Recalled, .why = "out/a.txt: cannot create: Denied; not written"},
     "  out/a.txt: cannot create: Denied; not written"},
    {{.event = Event::RecalledMore, .count = 1}, "  and 1 more, named above"},
    {{.event = Event::RecalledMore, .folder = "/g/unpack.log", .count = 12},
     "  and 12 more, named above and in /g/unpack.log"},
    {{.event = Event::LogWritten, .folder = "/g/unpack.log"},
     "unpack: everything above is in /g/unpack.log"},
    {{.event = Event::LogNotWritten, .status = kDenied},
     "out/a.txt: cannot create: Permission denied; no log of this run is kept"},
};

// Needs no archive or folder: the outcomes are built by hand, so wordings for failures that are
// hard to bring about, such as a full disk, are checked as easily as the others.
TEST(UnpackMessages, EachOutcomeIsItsLine) {
  // Numbers the rows for the failure message. The event alone would not tell which row failed, as
  // several rows can share one.
  int row = 0;
  for (const Row& r : kRows) {
    // Counted up before the comparison, so the first row is 1: "row 4" is the first Listed row,
    // after NotRead, JournalNotRead and RunCutShort.
    ++row;
    // The whole line is compared, so a lost trailing tab or a changed plural fails. EXPECT rather
    // than ASSERT lets the loop go on, and one run shows every row that a change of wording
    // touched.
    EXPECT_EQ(textOf(r.outcome), r.text) << "row " << row;
  }
}

// unpack --check names every entry of an update's list; a run names the
// first twenty, then how many more and where to see them all.
TEST(UnpackMessages, AnUpdatesLongListIsWholeInTheCheckAndCutInARun) {
  // Only the event is set here and count is left alone: the 22 in the expected lines has to come
  // from the number of names. The same names then go through both forms of textOf, so the two
  // lines differ by form and not by input.
  UnpackOutcome removed{.event = Event::UpdateRemoved};
  // Becomes "e0, e1, ..., e21", the list as the check has to print it.
  std::string all;
  // The number must stay above twenty for the run's line to be cut at all. With 22 names, e0 to
  // e19 are shown and 22 - 20 = 2 are left for "and 2 more"; another number here means changing
  // the 22 in both expected texts and that 2.
  for (int i = 0; i < 22; ++i) {
    // Added to the outcome first, because the next statement reads the name back from the end of
    // the list.
    removed.names.push_back("e" + std::to_string(i));
    // The separator goes before every name but the first, so none trails at the end. The
    // parentheses are needed: + binds tighter than ?:, and without them the first pass would
    // append an empty string and e0 would be missing from the expected text.
    all += (i == 0 ? "" : ", ") + removed.names.back();
  }
  // An UnpackOutcome takes the uncut form, the one that the run's line sends its reader to with
  // "unpack --check lists them all". A limit applied here as well would leave the names after the
  // twentieth shown nowhere.
  EXPECT_EQ(textOf(removed),
            "the game's update removed 22 of the entries your files replace; they are not "
            "applied: " + all);
  // An UpdateLine takes the cut form. The total still counts all 22 names, not the twenty shown.
  // This text is written out rather than built in a loop, so it does not repeat the arithmetic it
  // checks. The "a.cfsi" handed over does not appear in a line of the kind Removed.
  EXPECT_EQ(textOf(UpdateLine{UpdateLine::Kind::Removed, removed.names, "a.cfsi"}),
            "the game's update removed 22 of the entries your files replace; they are not "
            "applied: e0, e1, e2, e3, e4, e5, e6, e7, e8, e9, e10, e11, e12, e13, e14, e15, e16, "
            "e17, e18, e19 and 2 more (unpack --check lists them all)");
}

// Every event has its row (LogNotWritten is the enum's last).
TEST(UnpackMessages, TheTableHasEveryEvent) {
  // A set, since events with several rows would otherwise be held more than once, and the order of
  // the rows does not matter. The events are kept as int so that the loop below can look them up
  // by number.
  std::set<int> seen;
  // Gathers which events occur and nothing about their texts, which EachOutcomeIsItsLine compares.
  // Together the two tests make a new event fail until it has a row, and that row fail until its
  // text is right.
  for (const Row& r : kRows) seen.insert(static_cast<int>(r.outcome.event));
  // The bound is included, as LogNotWritten needs a row like the others. Walking by number relies
  // on the enumerators running from 0 without gaps, and on this bound being the last: an event
  // added after LogNotWritten is reached only once the bound names it instead.
  for (int e = 0; e <= static_cast<int>(Event::LogNotWritten); ++e) {
    // The number printed is the event's value in the enum, counted from 0, unlike the row numbers
    // of the first test, which count from 1. The loop goes on after a miss, so several events
    // without a row are all named in one run.
    EXPECT_TRUE(seen.count(e)) << "event " << e << " has no row";
  }
}

}  // namespace
