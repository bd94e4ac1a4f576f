// The words of a run of repack: each outcome it tells, and the line it
// prints for it, byte for byte.
#include "archive/run_messages.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "archive/names.h"

namespace {

// Wraps message in an IOError Status, the form in which a lower layer's failure reaches an
// outcome. The table expects the message back exactly, with no word for the kind of error:
// "a.cfsi: size failed" in a NothingAdded outcome reads "a.cfsi: size failed; nothing was added".
// Some rows also depend on how the message begins: LeftUnchanged names the entry's file separately
// only when the message does not start with it already, so the path in front is part of the test
// data.
Status failed(const std::string& message) { return Status::IOError(message); }

#ifdef _WIN32
// A macro, not a constant, because the two NoneNamed rows paste it between string literals, and
// only literals join that way. It brings its own leading comma but no trailing space, since the
// literal after it opens with one: "the index exactly" becomes "the index exactly, but for case,
// which Windows does not tell apart (unpack --list shows them)".
#define CASE_RULE ", but for case, which Windows does not tell apart"
#else
// Taken on every platform that does not define _WIN32. The same rows then end in "the index
// exactly, case included (unpack --list shows them)". The choice is made when the test is built,
// so one build checks one of the two wordings, and a change to either has to be tried on its own
// platform.
#define CASE_RULE ", case included"
#endif

// Where a player most likely put the program, on Windows.
#ifdef _WIN32
#define EXE ".exe"
// Stands in the NoArchive rows between "be started there" and " (or be given the archive's path)".
// Its leading space parts it from the word before, and the literal after it brings the next space,
// so a Windows line carries two bracketed remarks in a row. The backslash joins the next line to
// the definition; without it the macro would be empty and the text below a stray literal.
#define EXTRACT_ALL \
  " (Extract All puts it in a folder of its own by default: move it into the game's folder)"
#else
// An empty literal still takes part in the joining, so the rows can write "repack" EXE " must sit
// next to" on every platform and need no #ifdef of their own. Here that gives "repack must sit
// next to", and on Windows "repack.exe must sit next to".
#define EXE ""
// Empty here, so the line goes straight from "be started there" to " (or be given the archive's
// path)" with one space between them. On Windows the extra space belongs to the macro's own text;
// put into the rows instead, it would leave two spaces here.
#define EXTRACT_ALL ""
#endif

// One row: an outcome and the line it must read as, filled in that order by two braced values. The
// rows name the outcome's fields with designated initializers, which C++ takes only in the order
// the fields are declared. A new row therefore lists them in that order, and moving a field within
// RunOutcome can stop rows from compiling.
struct Case {
  // Fields a row leaves out keep their defaults, and the omissions are test data too, since an
  // empty field can choose another wording. PatchMadeFor without detail drops the bracketed
  // version, Unrecorded without other drops its remark on the journal, RecalledMore without path
  // names no log, and PatchMissing without subject speaks of repack-patch.txt and gameFiles/. For
  // these four the table has a row with the field and a row without.
  RunOutcome outcome;
  // The whole line, without a line end: StatusCleared expects an empty string. Escapes need care
  // on both sides. "\x1b" in an outcome is one byte, while "\\x1B" here is the four characters the
  // reader sees. A hex escape takes every hex digit that follows, so the input "\xC2\x9B" is
  // closed before "2J" opens a new literal; written in one piece, the 2 would be read as part of
  // the escape.
  std::string text;
};

// Builds the table on the first call and hands both tests the same one, so a row added here is at
// once compared by the first test and counted by the second. Being local, the table is made while
// a test runs, not before main, so the code it calls on the way does not depend on the order in
// which other files' globals are set up. The FeedsTwoEntries row takes its ending from
// whyOneFile() itself: it checks that textOf adds that reason, not what the reason says.
const std::vector<Case>& cases(){
    // Rows with numbers are worked cases. The long Copying line has 20 characters before the path
    // and 10 in "gameFiles/", so 76 - 30 = 46 of the 80 n's stay, and "..." makes 79. The rate is
    // 3 MiB over 1.5 seconds, so 2 MiB/s; after 0.05 seconds none is shown. In the first Summary,
    // 1 added, 1 unchanged, 1 failed and 2 skipped make the 5 found, and the archive grows by 48
    // bytes for 37 of data. In the longest PatchSummary, 4 applied and five causes of 1 each make
    // the 9 listed.
    static const std::vector<Case> table = {
        {{.event = RunEvent::CannotOpen}, "Impossible d'ouvrir le fichier"},
        // A lower layer's failure, in its own words.
        {{.event = RunEvent::NotStarted, .status = failed("a.cfsi: cannot open: No such file")},
         "a.cfsi: cannot open: No such file"},
        {{.event = RunEvent::Truncated, .archive = "a.cfsi", .bytes = 304, .count = 2},
         "a.cfsi: 2 entries point past the end of the archive (304 bytes): it is truncated, as an "
         "interrupted download or copy leaves it; nothing was added: the game's own file check "
         "repairs it"},
        {{.event = RunEvent::Truncated, .archive = "a.cfsi", .bytes = 322, .count = 1},
         "a.cfsi: 1 entry points past the end of the archive (322 bytes): it is truncated, as an "
         "interrupted download or copy leaves it; nothing was added: the game's own file check "
         "repairs it"},
        {{.event = RunEvent::AddFiles}, "Add files"},
        {{.event = RunEvent::JournalFinished, .archive = "a.cfsi", .detail = "finished the undo"},
         "a.cfsi: finished the undo"},
        {{.event = RunEvent::OriginalsUncompared,
          .status = failed("a.cfsi: read failed"),
          .subject = "a.cfsi.journal"},
         "a.cfsi: read failed; the originals a.cfsi.journal kept could not be compared with the "
         "archive, so whether it is the original again is not known; nothing was added"},
        {{.event = RunEvent::UpdateUnknown, .status = failed("a.cfsi: read failed")},
         "a.cfsi: read failed; which entries the archive's new version changed is not known"},
        {{.event = RunEvent::JournalUnreadable, .subject = "a.cfsi.journal", .detail = "denied"},
         "a.cfsi.journal cannot be read (denied): it may record earlier runs, and a run beside it "
         "would leave them unknown; nothing was added (make it readable, then run repack again)"},
        {{.event = RunEvent::OriginalAgain},
         "repack: the archive is the original again; your files are applied again"},
        {{.event = RunEvent::AsFoundAgain},
         "repack: the archive is as the journal found it again; your files are applied again"},
        // Set aside, for each reason: an original's says no why.
        {{.event = RunEvent::JournalSetAside,
          .subject = "j",
          .other = "j.stale",
          .archive = "a",
          .detail = "why",
          .reason = SetAsideReason::Updated,
          .original = true},
         "j describes the original's length and fields, but a holds other data in some of them; "
         "the journal is set aside as j.stale, and a new one is begun in its place"},
        {{.event = RunEvent::JournalSetAside,
          .subject = "j",
          .other = "j.stale",
          .archive = "a",
          .detail = "why",
          .reason = SetAsideReason::NotAsItBegan,
          .original = true},
         "j describes the original's length and fields, but a has another header or index; the "
         "journal is set aside as j.stale, and a new one is begun in its place"},
        {{.event = RunEvent::JournalSetAside,
          .subject = "j",
          .other = "j.stale",
          .archive = "a",
          .detail = "why",
          .reason = SetAsideReason::NoFingerprints,
          .original = true},
         "j describes the original's length and fields, but a cannot be proven to hold the "
         "original's data (the journal kept no fingerprints); the journal is set aside as j.stale, "
         "and a new one is begun in its place"},
        {{.event = RunEvent::JournalSetAside,
          .subject = "j",
          .other = "j.stale.2",
          .archive = "a",
          .detail = "its length differs",
          .reason = SetAsideReason::Stale},
         "j no longer matches a (its length differs); the journal is set aside as j.stale.2, and a "
         "new one is begun in its place"},
        {{.event = RunEvent::JournalSetAside,
          .subject = "j",
          .other = "j.stale",
          .archive = "a",
          .detail = "bad checksum",
          .reason = SetAsideReason::Damaged},
         "j is damaged (bad checksum); the journal is set aside as j.stale, and a new one is begun "
         "in its place"},
        {{.event = RunEvent::JournalNotSetAside,
          .status = failed("j: rename failed"),
          .subject = "j",
          .archive = "a",
          .detail = "bad checksum",
          .reason = SetAsideReason::Damaged},
         "j: rename failed (j is damaged: bad checksum); nothing was added, so that no run goes "
         "unrecorded beside it: move it away, then run repack again"},
        {{.event = RunEvent::JournalNotSetAside,
          .status = failed("j: rename failed"),
          .subject = "j",
          .archive = "a",
          .detail = "ignored",
          .reason = SetAsideReason::Updated,
          .original = true},
         "j: rename failed (j describes the original's length and fields, but a holds other data "
         "in some of them); nothing was added, so that no run goes unrecorded beside it: move it "
         "away, then run repack again"},
        {{.event = RunEvent::NewJournalUnreadable,
          .subject = "j",
          .other = "j.stale",
          .detail = "too short"},
         "j: the journal begun in place of j.stale does not read back as one (too short); nothing "
         "was added"},
        {{.event = RunEvent::UpdateChanged, .names = {"d/a", "d/b"}},
         "the game's update changed 2 of the entries your files replace; they were made from the "
         "earlier version: d/a, d/b"},
        // One command for every name, whatever bytes it holds.
        {{.event = RunEvent::UpdateHowToCompare, .archive = "a.cfsi", .names = {"d/*"}},
         "  to compare them with the new versions, extract those into a new folder: unpack "
         "--updated updated a.cfsi"},
        {{.event = RunEvent::UpdateRemoved, .names = {"d/a"}},
         "the game's update removed 1 of the entries your files replace; they are not applied: "
         "d/a"},
        {{.event = RunEvent::UpdateMoved, .names = {"d/a", "d/b"}},
         "the game's update moved 2 of the entries your files replace to new names; they apply "
         "again once their files are moved:"},
        {{.event = RunEvent::UpdateMove, .names = {"d/a", "e/a"}}, "  gameFiles/d/a -> gameFiles/e/a"},
        {{.event = RunEvent::UpdateMove, .names = {"d/", "e/"}}, "  gameFiles/d/ -> gameFiles/e/"},
        {{.event = RunEvent::UpdateMove, .names = {"d/", "e/", "mods/10-x/"}},
         "  mods/10-x/gameFiles/d/ -> mods/10-x/gameFiles/e/"},
        {{.event = RunEvent::UpdateNotFromEarlier, .names = {"d/a"}},
         "repack: the game's update also changed 1 of the entries that runs replaced whose files are "
         "written since, or not in gameFiles/: d/a"},
        // Standard output shows a backslash as it is.
        {{.event = RunEvent::Adding, .path = "gameFiles/D/a\x1b\\b"},
         "adding gameFiles/D/a\\x1B\\b"},
        // A C1 control (U+009B) too; a path that is no UTF-8 reads in the
        // code page on Windows, as names.cpp's table shows.
        {{.event = RunEvent::Adding, .path = "gameFiles/D/a\xC2\x9B" "2J"},
         "adding gameFiles/D/a\\xC2\\x9B" "2J"},
        {{.event = RunEvent::FoundUnderOldName, .subject = "gameFiles/old", .name = "d/n\\ew"},
         "gameFiles/old: found at the name repack 1.1 read the entry d/n\\x5Cew as (in the system "
         "code page); rename it to gameFiles/d/n\\x5Cew"},
        {{.event = RunEvent::FeedsTwoEntries,
          .subject = "gameFiles/d/a",
          .name = "d/A",
          .other = "d/a"},
         "gameFiles/d/a feeds two entries, d/a and d/A: " + whyOneFile("d/a", "d/A")},
        {{.event = RunEvent::Blocked, .status = failed("gameFiles/x: not a regular file")},
         "gameFiles/x: not a regular file"},
        // The file is named once: in the message where it begins with it.
        {{.event = RunEvent::LeftUnchanged,
          .status = failed("gameFiles/x: read failed"),
          .subject = "gameFiles/x"},
         "gameFiles/x: read failed; the entry is left unchanged"},
        {{.event = RunEvent::LeftUnchanged,
          .status = failed("a.cfsi: read failed"),
          .subject = "gameFiles/x"},
         "a.cfsi: read failed; the entry for gameFiles/x is left unchanged"},
        {{.event = RunEvent::NothingAdded, .status = failed("a.cfsi: size failed")},
         "a.cfsi: size failed; nothing was added"},
        {{.event = RunEvent::UnnamedUnlisted, .status = failed("gameFiles: cannot list")},
         "gameFiles: cannot list"},
        {{.event = RunEvent::NoGameFiles},
         "there is no gameFiles/ folder in the working directory: nothing to add"},
        {{.event = RunEvent::NoneNamed, .count = 1},
         "gameFiles/ holds 1 file, but no entry of the archive's index names it: names must match "
         "the index exactly" CASE_RULE " (unpack --list shows them)"},
        {{.event = RunEvent::NoneNamed, .count = 2},
         "gameFiles/ holds 2 files, but no entry of the archive's index names any of them: names "
         "must match the index exactly" CASE_RULE " (unpack --list shows them)"},
        {{.event = RunEvent::Unnamed, .count = 1},
         "1 file under gameFiles/ is named by no entry of the archive's index, and was not added "
         "(repack --quiet-unnamed leaves this out):"},
        {{.event = RunEvent::Unnamed, .count = 29},
         "29 files under gameFiles/ are named by no entry of the archive's index, and were not "
         "added (repack --quiet-unnamed leaves this out):"},
        {{.event = RunEvent::UnnamedFile, .path = "gameFiles/notes\\.txt"},
         "  gameFiles/notes\\x5C.txt"},
        {{.event = RunEvent::UnnamedFile, .path = "gameFiles/m12", .name = "m_12"},
         "  gameFiles/m12: the entry m_12 differs from it only in case or separators"},
        {{.event = RunEvent::MoreUnnamed, .count = 9}, "  and 9 more"},
        {{.event = RunEvent::PatchUnusable, .status = failed("repack-patch.txt: line 3")},
         "repack-patch.txt: line 3; nothing was applied"},
        {{.event = RunEvent::PatchNotInGame, .names = {"d/a"}},
         "repack-patch.txt: 1 entry not in this version of the game, so there is nothing to "
         "apply: d/a"},
        {{.event = RunEvent::PatchNotInGame, .names = {"d/a", "d/b"}},
         "repack-patch.txt: 2 entries not in this version of the game, so there is nothing to "
         "apply: d/a, d/b"},
        {{.event = RunEvent::PatchDamaged, .names = {"d/a"}},
         "repack-patch.txt: 1 entry not applied, damaged in transit (the size or fingerprint of "
         "its file is not the manifest's): get the patch again: d/a"},
        {{.event = RunEvent::PatchDamaged, .names = {"d/a", "d/b"}},
         "repack-patch.txt: 2 entries not applied, damaged in transit (the size or fingerprint of "
         "their files is not the manifest's): get the patch again: d/a, d/b"},
        {{.event = RunEvent::PatchMadeFor, .archive = "a.cfsi", .bytes = 100, .total = 90},
         "repack-patch.txt: the patch was made for another version of a.cfsi: its archive was "
         "100 bytes long, this one 90 before any run"},
        {{.event = RunEvent::PatchMadeFor,
          .archive = "a.cfsi",
          .detail = "v1.0\tEU",
          .bytes = 100,
          .total = 90},
         "repack-patch.txt: the patch was made for another version of a.cfsi (v1.0\\x09EU): its "
         "archive was 100 bytes long, this one 90 before any run"},
        {{.event = RunEvent::PatchOtherVersion, .names = {"d/a"}},
         "repack-patch.txt: 1 entry not applied, made for another version of this entry: the "
         "game's copy differs: d/a (repack --force applies it all the same)"},
        {{.event = RunEvent::PatchOtherVersion, .names = {"d/a", "d/b"}},
         "repack-patch.txt: 2 entries not applied, made for another version of this entry: the "
         "game's copy differs: d/a, d/b (repack --force applies them all the same)"},
        {{.event = RunEvent::PatchMissing, .names = {"d/a"}},
         "repack-patch.txt lists 1 entry whose file is not under gameFiles/, and it was not "
         "applied (copy the patch's folder again): d/a"},
        {{.event = RunEvent::PatchMissing, .names = {"d/a", "d/b"}},
         "repack-patch.txt lists 2 entries whose files are not under gameFiles/, and they were not "
         "applied (copy the patch's folder again): d/a, d/b"},
        // A mod's patch names its own manifest and folder.
        {{.event = RunEvent::PatchMissing,
          .subject = "mods/20-tr/repack-patch.txt",
          .names = {"d/a"}},
         "mods/20-tr/repack-patch.txt lists 1 entry whose file is not under "
         "mods/20-tr/gameFiles/, and it was not applied (copy the patch's folder again): d/a"},
        {{.event = RunEvent::PatchOtherVersion,
          .subject = "mods/20-tr/repack-patch.txt",
          .names = {"d/a"}},
         "mods/20-tr/repack-patch.txt: 1 entry not applied, made for another version of this "
         "entry: the game's copy differs: d/a (repack --force applies it all the same)"},
        {{.event = RunEvent::ModsUnlisted, .status = failed("mods: cannot list: denied")},
         "mods: cannot list: denied; nothing was added"},
        {{.event = RunEvent::NotAMod, .subject = "mods/font.zip"},
         "mods/font.zip: not a folder, so not a mod: not applied (a mod is a folder under mods/ "
         "holding its own gameFiles/)"},
        {{.event = RunEvent::LinkedMod, .subject = "mods/font"},
         "mods/font: a link to a folder, which is never followed: not applied (move the mod's "
         "folder itself into mods/)"},
        {{.event = RunEvent::ModGone, .subject = "mods/10-font", .count = 1},
         "repack: mods/10-font is gone: 1 entry that it fed goes back to what the layers below give"},
        {{.event = RunEvent::ModGone, .subject = "mods/10-font", .count = 3},
         "repack: mods/10-font is gone: 3 entries that it fed go back to what the layers below give"},
        {{.event = RunEvent::ModNoLongerGives, .subject = "mods/10-font", .count = 1},
         "repack: mods/10-font no longer gives 1 entry that it fed: it goes back to what the layers below "
         "give"},
        {{.event = RunEvent::ModNoLongerGives, .subject = "mods/10-font", .count = 2},
         "repack: mods/10-font no longer gives 2 entries that it fed: they go back to what the layers "
         "below give"},
        {{.event = RunEvent::LayerConflict,
          .subject = "text/config.txt",
          .other = "mods/20-translation",
          .names = {"mods/10-font"}},
         "text/config.txt: mods/20-translation wins over mods/10-font"},
        {{.event = RunEvent::LayerConflict,
          .subject = "a",
          .other = "gameFiles",
          .names = {"mods/20-b", "mods/10-a"}},
         "a: gameFiles wins over mods/20-b, mods/10-a"},
        {{.event = RunEvent::OtherFileFedLast,
          .subject = "gameFiles/a.txt",
          .name = "a.txt",
          .other = "/home/b/work/gameFiles/a.txt"},
         "gameFiles/a.txt replaces a.txt, which /home/b/work/gameFiles/a.txt fed last: two "
         "folders feed this entry, and each run takes it from the other"},
        {{.event = RunEvent::NotPointedBack,
          .status = failed("a.txt: its original's data no longer matches")},
         "a.txt: its original's data no longer matches"},
        {{.event = RunEvent::RevertMatchesNothing, .subject = "txet/**"},
         "--revert txet/** matches no entry"},
        {{.event = RunEvent::RevertNothing},
         "repack: nothing to put back: no entry that --revert matches holds other data than its "
         "original, as the journal records it"},
        {{.event = RunEvent::RevertAgain, .names = {"gameFiles/a"}},
         "repack: the next run applies this file again (remove it to keep the original): gameFiles/a"},
        {{.event = RunEvent::RevertAgain, .names = {"gameFiles/a", "mods/x/gameFiles/b"}},
         "repack: the next run applies 2 files again (remove them to keep the originals): gameFiles/a, "
         "mods/x/gameFiles/b"},
        {{.event = RunEvent::NoSpace, .archive = "a.cfsi", .bytes = 151, .total = 150},
         "a.cfsi: not enough free space: the run needs 151 bytes and the disk has 150 bytes free; "
         "nothing was added"},
        {{.event = RunEvent::NoRoomForEntry,
          .subject = "gameFiles/E/H",
          .archive = "a.cfsi",
          .count = 2147483648},
         "a.cfsi: too large to take another entry (its data area holds 2147483648 sectors); "
         "gameFiles/E/H was not added"},
        {{.event = RunEvent::NotAdded,
          .status = failed("a.cfsi: size failed"),
          .subject = "gameFiles/x"},
         "a.cfsi: size failed; gameFiles/x was not added"},
        {{.event = RunEvent::ChangedWhileCopied, .subject = "gameFiles/x"},
         "gameFiles/x: changed while it was copied (another program wrote to it); the entry is "
         "left unchanged"},
        // A status line: the rate once it can be told, cut to 79 characters.
        {{.event = RunEvent::Copying,
          .subject = "gameFiles/a",
          .bytes = 3 << 20,
          .total = 8 << 20,
          .seconds = 0.05},
         "repack: 3 of 8 MiB, gameFiles/a"},
        {{.event = RunEvent::Copying,
          .subject = "gameFiles/a",
          .bytes = 3 << 20,
          .total = 8 << 20,
          .seconds = 1.5},
         "repack: 3 of 8 MiB, 2 MiB/s, gameFiles/a"},
        {{.event = RunEvent::Copying,
          .subject = "gameFiles/" + std::string(80, 'n'),
          .bytes = 0,
          .total = 1 << 20},
         "repack: 0 of 1 MiB, gameFiles/" + std::string(76 - 30, 'n') + "..."},
        {{.event = RunEvent::Syncing}, "repack: syncing to disk"},
        {{.event = RunEvent::StatusCleared}, ""},
        {{.event = RunEvent::NoMarkLeft, .archive = "a.cfsi"},
         "a.cfsi: no journal can be left to say that this run was not recorded: a journal begun "
         "later takes the archive as this run leaves it for the one it began on"},
        {{.event = RunEvent::Unrecorded, .archive = "a.cfsi"},
         "a.cfsi: --no-journal: this run is not recorded: it cannot be undone, and --restore "
         "cannot take it back"},
        {{.event = RunEvent::Unrecorded, .other = "a.cfsi.journal", .archive = "a.cfsi"},
         "a.cfsi: --no-journal: this run is not recorded: it cannot be undone, and --restore "
         "cannot take it back (to a.cfsi.journal it is another program's change)"},
        {{.event = RunEvent::NotCutBack, .status = failed("a.cfsi: truncate failed"), .bytes = 672},
         "a.cfsi: truncate failed; 672 bytes were to stay, the bytes after them are unused"},
        {{.event = RunEvent::NoEntryChanged, .status = failed("a.cfsi: sync failed")},
         "a.cfsi: sync failed; no entry was changed"},
        {{.event = RunEvent::RunNotRecorded, .status = failed("j: write failed")},
         "j: write failed: the journal cannot record this run, so no entry was changed and its "
         "data is cut off again (free some space, then run repack again)"},
        {{.event = RunEvent::FieldNotWritten,
          .status = failed("a.cfsi: write failed"),
          .subject = "gameFiles/x"},
         "a.cfsi: write failed; the entry for gameFiles/x could not be pointed at its new data: no "
         "entry of this run is changed"},
        {{.event = RunEvent::FieldNotRestored,
          .status = failed("a.cfsi: write failed"),
          .subject = "gameFiles/x"},
         "a.cfsi: write failed; the entry for gameFiles/x could not get its old fields back"},
        {{.event = RunEvent::NextRunFinishes},
         "the next run of repack points them all at their new data"},
        {{.event = RunEvent::RecordNotDropped, .status = failed("j: truncate failed")},
         "j: truncate failed; the next run of repack takes this run back"},
        {{.event = RunEvent::NotDurable, .status = failed("a.cfsi: sync failed")},
         "a.cfsi: sync failed; the new entries may not survive a power loss"},
        {{.event = RunEvent::Failed, .status = failed("a.cfsi: sync failed")},
         "a.cfsi: sync failed"},
        {{.event = RunEvent::LengthUnread, .status = failed("a.cfsi: size failed")},
         "a.cfsi: size failed"},
        {{.event = RunEvent::Summary,
          .bytes = 48,
          .lengthKnown = true,
          .counts = {.found = 5,
                     .unchanged = 1,
                     .failed = 1,
                     .added = 1,
                     .skipped = 2,
                     .addedBytes = 37}},
         "repack: 1 added (37 bytes), 1 unchanged, 1 failed, 2 skipped; the archive grew by 48 "
         "bytes"},
        {{.event = RunEvent::PatchSummary,
          .subject = "repack-patch.txt",
          .patch = {.listed = 1, .applied = 1}},
         "repack: repack-patch.txt: 1 of 1 entry applied"},
        {{.event = RunEvent::PatchSummary,
          .subject = "repack-patch.txt",
          .patch = {.listed = 9,
                    .applied = 4,
                    .otherVersion = 1,
                    .notInGame = 1,
                    .missing = 1,
                    .damaged = 1,
                    .failed = 1}},
         "repack: repack-patch.txt: 4 of 9 entries applied, 1 of another version, 1 not in this "
         "version of the game, 1 missing from the patch, 1 damaged in transit, 1 failed"},
        // Data the archive held already, and entries given their originals back.
        {{.event = RunEvent::Summary,
          .lengthKnown = true,
          .counts = {.found = 3, .added = 3, .addedBytes = 10, .reused = 2, .pointedBack = 1}},
         "repack: 3 added (10 bytes; 2 of them held by the archive already), 0 unchanged, 0 "
         "failed, 0 skipped, 1 back to its original; the archive grew by 0 bytes"},
        {{.event = RunEvent::Summary, .lengthKnown = true, .counts = {.pointedBack = 2}},
         "repack: 0 added (0 bytes), 0 unchanged, 0 failed, 0 skipped, 2 back to their "
         "originals; the archive grew by 0 bytes"},
        {{.event = RunEvent::PatchSummary,
          .subject = "mods/10-x/repack-patch.txt",
          .patch = {.listed = 3, .applied = 2, .above = 1}},
         "repack: mods/10-x/repack-patch.txt: 2 of 3 entries applied, 1 given by a layer above"},
        {{.event = RunEvent::Summary, .counts = {.found = 1, .failed = 1}},
         "repack: 0 added (0 bytes), 0 unchanged, 1 failed, 0 skipped; the archive's length could "
         "not be read"},
        // Where the run works, and its very end.
        {{.event = RunEvent::NoArchive, .names = {"/home/p/Jeux"}},
         "no 00000000.cfsi in /home/p/Jeux: repack" EXE " must sit next to 00000000.cfsi, the "
         "game's archive, and be started there" EXTRACT_ALL " (or be given the archive's path)"},
        {{.event = RunEvent::NoArchive, .names = {"/home/p/mods", "/home/p/bin"}},
         "no 00000000.cfsi in /home/p/mods, nor in /home/p/bin: repack" EXE " must sit next to "
         "00000000.cfsi, the game's archive, and be started there" EXTRACT_ALL
         " (or be given the archive's path)"},
        {{.event = RunEvent::Applying, .path = "/g/mod/gameFiles", .archive = "/g/00000000.cfsi"},
         "applying /g/mod/gameFiles to /g/00000000.cfsi"},
        {{.event = RunEvent::Recap, .count = 1}, "repack: 1 file failed or was skipped:"},
        {{.event = RunEvent::Recap, .count = 9}, "repack: 9 files failed or were skipped:"},
        {{.event = RunEvent::Recalled, .detail = "gameFiles/a: not a regular file"},
         "  gameFiles/a: not a regular file"},
        {{.event = RunEvent::RecalledMore, .count = 3}, "  and 3 more, named above"},
        {{.event = RunEvent::RecalledMore, .path = "/g/repack.log", .count = 3},
         "  and 3 more, named above and in /g/repack.log"},
        {{.event = RunEvent::LogWritten, .path = "/g/repack.log"},
         "repack: everything above is in /g/repack.log"},
        {{.event = RunEvent::LogNotWritten, .status = failed("/g/repack.log: cannot create: Denied")},
         "/g/repack.log: cannot create: Denied; no log of this run is kept"},
    };
// Neither test looks at a row's place, and an event may have several rows. Truncated has one for 1
// and one for 2, as the verb changes with the noun: "1 entry points", "2 entries point". Adding
// keeps a backslash as it is, while UnnamedFile turns notes\.txt into notes\x5C.txt, so a new row
// must follow its own event's rule. The reference stays good after the return because the table is
// static. The brace below ends cases(); the unnamed namespace stays open through both tests.
return table;
}  // namespace

// Passes each outcome to textOf and compares the result with the row's text, so spaces, quotes and
// punctuation all count. The test itself makes no archive or files for the paths in the rows and
// prints none of the lines: they are plain data. A change of wording in textOf goes together with
// a change to its rows here, and to both definitions of a platform macro where the line uses one.
TEST(RunMessages, EachOutcomeReadsAsRepackPrintsIt) {
  // The rows are taken by reference, so no outcome with its strings and lists is copied for the
  // check. A mismatch does not cut the loop short, because EXPECT_EQ records the failure and goes
  // on. One run thus reports every row that differs, which helps when a phrase shared by many rows
  // changes, such as "nothing was added".
  for (const Case& c : cases()) {
    // On a mismatch GoogleTest prints both strings, and the event's number is added because a row
    // has no name of its own. The number alone does not settle which row it was: JournalSetAside
    // has five, one for each reason used there, so the expected text has to tell them apart. The
    // cast gives the stream a plain number whether or not the enumeration converts by itself.
    EXPECT_EQ(textOf(c.outcome), c.text) << "event " << static_cast<int>(c.outcome.event);
  }
}

// Guards the table, not the wording: an event that has no row would otherwise go unnoticed, as the
// first test sees only what is listed. One row for an event is enough to pass here. Whether its
// variants, such as one and several, or with and without a journal, are listed too is left to
// whoever adds the rows.
TEST(RunMessages, EveryEventIsInTheTable) {
  // Holds the number of each event that has a row. A set folds repeats together, so the five
  // JournalSetAside rows and the three UpdateMove rows leave one number each, and having more rows
  // than events is no error.
  std::set<int> covered;
  // Reads only the event of each row and does not call textOf, so a row with the wrong words still
  // counts as present, and the two tests fail for separate reasons. The set has to be complete
  // before the loop below asks it, as a row's place in the table says nothing of its event's
  // number.
  for (const Case& c : cases()) covered.insert(static_cast<int>(c.outcome.event));
  // Goes by number from 0 to LogNotWritten, that one included. This rests on two things in the
  // enumeration: its values run on without gaps, since a number in a gap would be reported as an
  // event without a row, and LogNotWritten comes last, since the number of a later event is not
  // asked for. When an event is added after it, the bound has to name the new one.
  for (int e = 0; e <= static_cast<int>(RunEvent::LogNotWritten); ++e) {
    // On a set, count() gives 0 or 1, and the 1u keeps both sides unsigned, so compilers do not
    // warn of a signed comparison. A missing event is shown by number only; counting the
    // enumerators of RunEvent from 0 finds its name. As a failure does not end the loop, several
    // events without rows are all reported in one run.
    EXPECT_EQ(covered.count(e), 1u) << "event " << e << " has no line in the table";
  }
}

}  // namespace
