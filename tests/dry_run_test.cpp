// repack --dry-run: a run up to its first write, told as a preview, that
// leaves every byte of the folder as it was; and every file that no entry
// names, each with how it is close to an entry's name.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/journal.h"
#include "archive/journal_check.h"
#include "archive/name_rules.h"
#include "archive/run_messages.h"
#include "archive/unnamed_files.h"
#include "tests/captured_run.h"
#include "tests/fault.h"
#include "tests/fixture.h"

using fixture::readFile;
using fixture::ScratchDir;
using fixture::writeFile;

namespace {

// Every file and folder under the working folder, by its path, with its
// bytes ("/" for a folder): the journal, a set-aside journal, a log or a
// folder made anywhere all show. The captured streams (.out, .err) are the
// test's own.
using Tree = std::map<std::string, std::string>;
Tree treeHere() {
  Tree tree;
  for (const auto& e : std::filesystem::recursive_directory_iterator(".")) {
    const std::string path = e.path().generic_string();
    if (path == "./.out" || path == "./.err") continue;
    tree[path] = e.is_directory() ? "/" : readFile(e.path());
  }
  return tree;
}

// The paths made, removed or changed between two trees: "" where none is.
std::string changedPaths(const Tree& before, const Tree& after) {
  std::string changed;
  for (const auto& [path, bytes] : before) {
    auto now = after.find(path);
    if (now == after.end()) changed += path + " removed; ";
    else if (now->second != bytes) changed += path + " changed; ";
  }
  for (const auto& [path, bytes] : after) {
    if (before.count(path) == 0) changed += path + " made; ";
  }
  return changed;
}

JournalVerdict::State journalState() {
  Archive archive(faults::fileSystem());
  int64_t length = 0;
  if (!fixture::openAndLoad(archive, kArchive, File::Access::Read).ok() ||
      !archive.length(&length).ok()) {
    ADD_FAILURE() << "the archive does not load";
    return JournalVerdict::State::None;
  }
  JournalFile journal(faults::fileSystem(), kJournal);
  journal.load();
  return classifyJournal(journal.contents(), archive.index(), length).state;
}

// Writes a file by its UTF-8 name (on Windows a narrow path would be read
// in the system's code page).
void writeNamed(const std::string& name, const std::string& bytes) {
  writeFile(std::filesystem::path(std::u8string(name.begin(), name.end())), bytes);
}

std::vector<RunEvent> eventsOf(const CapturedRepack& run) {
  std::vector<RunEvent> events;
  for (const RunOutcome& o : run.outcomes) events.push_back(o.event);
  return events;
}

class DryRunTest : public ::testing::Test {
 protected:
  void SetUp() override { faults::reset(); }
  void TearDown() override { faults::reset(); }
  ScratchDir dir;
};

// Regression: a preview that lets one write through (the journal begun,
// a stale journal set aside, a cut-short run finished, a log or a folder
// made) changes the folder it only looks at.
TEST_F(DryRunTest, LeavesEveryByteOfTheFolderAsItWas) {
  const std::string original = fixture::packed({{"a.txt", "aaa"}, {"b.txt", "bbb"}});
  const struct {
    const char* name;
    std::function<void()> prepare;
    RunEvent journalEvent;  // what the preview says of the journal (Summary: nothing)
    // The run starts from the archive as it stands: it has nothing to
    // finish first, so it grows the archive by what the preview says.
    bool asItStands = true;
  } cases[] = {
      {"no journal", [] {}, RunEvent::DryRunSummary},
      {"a journal of an earlier run",
       [] {
         ASSERT_EQ(runRepack().status, 0);
         writeFile("gameFiles/b.txt", "BBBB");
       },
       RunEvent::DryRunSummary},
      {"a stale journal",
       [] {
         ASSERT_EQ(runRepack().status, 0);
         // Another archive in its place, shorter than the one the journal
         // began on: the journal describes none of it.
         writeFile(kArchive, fixture::packed({{"a.txt", "q"}}));
       },
       RunEvent::WouldSetAside},
      {"a run cut short",
       [&] {
         // The power lost at the first change that leaves the run to finish.
         for (long n = 1;; ++n) {
           writeFile(kArchive, original);
           std::filesystem::remove(kJournal);
           ASSERT_TRUE(faults::cutAt(n, faults::Kept::Nothing, 0, [] { (void)runRepack(); }))
               << "no change leaves the run cut short";
           if (journalState() == JournalVerdict::State::Unfinished) return;
         }
       },
       RunEvent::WouldDropCutShort,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all("gameFiles");
    std::filesystem::remove(kJournal);
    std::filesystem::remove(std::string(kJournal) + ".stale");
    writeFile(kArchive, original);
    writeFile("gameFiles/a.txt", "AAAAA");
    writeFile("gameFiles/stray/x.txt", "no entry names it");
    c.prepare();
    faults::reset();
    const auto before = treeHere();
    CapturedRepack dry = runRepackKeptWith({.dryRun = true});
    EXPECT_EQ(changedPaths(before, treeHere()), "");
    EXPECT_EQ(faults::count(FileOp::Write), 0);
    EXPECT_EQ(faults::count(FileOp::Truncate), 0);
    EXPECT_EQ(faults::count(FileOp::Rename), 0);
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(dry.of(c.journalEvent).size(), 1u) << "[" << dry.err << "]";
    ASSERT_EQ(dry.of(RunEvent::DryRunSummary).size(), 1u) << dry.err;
    EXPECT_TRUE(dry.of(RunEvent::Summary).empty());
    EXPECT_THAT(dry.err, ::testing::HasSubstr("nothing was written"));

    // The run it previews: the same lines on standard output, and the
    // figures its summary gives.
    CapturedRepack real = runRepackKept();
    ASSERT_EQ(real.status, 0) << real.err;
    EXPECT_EQ(dry.out, real.out);
    const RunCounts would = dry.of(RunEvent::DryRunSummary)[0].counts;
    ASSERT_EQ(real.of(RunEvent::Summary).size(), 1u) << real.err;
    const RunCounts did = real.of(RunEvent::Summary)[0].counts;
    EXPECT_EQ(would.added, did.added);
    EXPECT_EQ(would.addedBytes, did.addedBytes);
    EXPECT_EQ(would.unchanged, did.unchanged);
    if (c.asItStands) {
      EXPECT_EQ(dry.report.grewBy, real.report.grewBy);
      EXPECT_EQ(dry.of(RunEvent::DryRunSummary)[0].bytes, real.of(RunEvent::Summary)[0].bytes);
    }
  }
}

// A disk without room fails the preview as it fails the run, before any
// write: the exit status says so.
TEST_F(DryRunTest, FailsWhereTheRunWouldFindNoRoom) {
  writeFile(kArchive, fixture::packed({{"a.txt", "aaa"}}));
  writeFile("gameFiles/a.txt", std::string(5000, 'x'));
  faults::pretendFreeSpace(100);
  const auto before = treeHere();
  CapturedRepack dry = runRepackKeptWith({.dryRun = true});
  EXPECT_EQ(changedPaths(before, treeHere()), "");
  EXPECT_EQ(dry.status, 1);
  EXPECT_EQ(dry.of(RunEvent::NoSpace).size(), 1u) << dry.err;
  ASSERT_EQ(dry.of(RunEvent::DryRunSummary).size(), 1u);
  EXPECT_EQ(dry.of(RunEvent::DryRunSummary)[0].counts.failed, 1);
  EXPECT_EQ(dry.of(RunEvent::DryRunSummary)[0].counts.added, 0);
}

// How a file's name is close to an entry's, case by case, and the order
// in which they are tried.
TEST(UnnamedHints, ClosenessOfTwoNames) {
  const struct {
    const char* file;
    const char* entry;
    UnnamedHint hint;
  } cases[] = {
      {"menu/MENU.txt", "menu/menu.txt", UnnamedHint::Case},
      {"menu/end.txt ", "menu/end.txt", UnnamedHint::TrailingSpaceOrDot},
      {"menu./end.txt", "menu/end.txt", UnnamedHint::TrailingSpaceOrDot},
      {"menu/end_1.txt", "menu/end1.txt", UnnamedHint::Loose},
      {"text/Zu\xCC\x88rich.txt", "text/Z\xC3\xBCrich.txt", UnnamedHint::Decomposed},
      {"text/Z\xC3\xBCrich.txt", "text/Zu\xCC\x88rich.txt", UnnamedHint::Composed},
      {"text/c\xCC\xA7" "a.txt", "text/\xC3\xA7" "a.txt", UnnamedHint::Decomposed},  // cedilla
      {"text/naive.txt", "text/na\xC3\xAFve.txt", UnnamedHint::Accent},
      {"text/NAIVE.txt", "text/na\xC3\xAFve.txt", UnnamedHint::Accent},
      {"text/e\xCC\x81t\xC3\xA9.txt", "text/ete.txt", UnnamedHint::Accent},
      {"stroy/a.txt", "story/a.txt", UnnamedHint::Folder},     // two swapped
      {"stry/a.txt", "story/a.txt", UnnamedHint::Folder},      // one left out
      {"x/storyy/a.txt", "x/story/a.txt", UnnamedHint::Folder},  // one added
      {"stroy/", "story/", UnnamedHint::Folder},               // a folder's own line
      {"sotry/a.txt", "stroy/a.txt", UnnamedHint::None},       // two edits
      {"story/b.txt", "story/a.txt", UnnamedHint::None},       // the file's own name
      {"stroy/b.txt", "story/a.txt", UnnamedHint::None},       // and a folder
      {"a/b.txt", "a/b/c.txt", UnnamedHint::None},
      {"same.txt", "same.txt", UnnamedHint::None},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(closenessOf(c.file, c.entry), c.hint) << c.file << " against " << c.entry;
  }
}

// Regression: a Mac-style decomposed name printed exactly like the entry's
// with no hint, a dropped accent or a folder one letter off had none
// either, and the list stopped at 20.
TEST_F(DryRunTest, NamesEachUnnamedFileWithItsHint) {
  fixture::Files entries = {
      {"menu/end.txt", "e"},
      {"menu/menu.txt", "m"},
      {"text/Z\xC3\xBCrich.txt", "z"},
      {"text/na\xC3\xAFve.txt", "n"},
      {"story/a.txt", "a"},
      {"scene/x.txt", "x"},
      {"ui/\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF.txt", "d"},  // データ.txt, as UTF-8
      // テキスト.txt in Shift-JIS bytes.
      {"ui/\x83\x65\x83\x4C\x83\x58\x83\x67.txt", "t"},
  };
  writeFile(kArchive, fixture::packed(entries));
  writeFile("gameFiles/menu/end.txt", "E");  // named: applied
  using Listed = std::tuple<RunEvent, std::string, UnnamedHint, std::string>;
  std::vector<Listed> want = {
      {RunEvent::UnnamedFile, "gameFiles/menu/end.txt ", UnnamedHint::TrailingSpaceOrDot,
       "menu/end.txt"},
      {RunEvent::UnnamedFile, "gameFiles/menu/menu.TXT", UnnamedHint::Case, "menu/menu.txt"},
      {RunEvent::UnnamedFolder, "gameFiles/scnee/", UnnamedHint::Folder, "gameFiles/scene/"},
      {RunEvent::UnnamedFile, "gameFiles/stroy/a.txt", UnnamedHint::Folder, "story/a.txt"},
      {RunEvent::UnnamedFile, "gameFiles/text/Zu\xCC\x88rich.txt", UnnamedHint::Decomposed,
       "text/Z\xC3\xBCrich.txt"},
      {RunEvent::UnnamedFile, "gameFiles/text/naive.txt", UnnamedHint::Accent,
       "text/na\xC3\xAFve.txt"},
  };
#ifndef _WIN32
  // Names as their bytes: a name saved in the other encoding is another file.
  if (shiftJisReading() != nullptr) {
    want.emplace_back(RunEvent::UnnamedFile, "gameFiles/ui/\x83\x66\x81\x5B\x83\x5E.txt",
                      UnnamedHint::Utf8SavedAsShiftJis,
                      "ui/\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF.txt");
    want.emplace_back(RunEvent::UnnamedFile,
                      "gameFiles/ui/\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88.txt",
                      UnnamedHint::ShiftJisSavedAsUtf8, "ui/\x83\x65\x83\x4C\x83\x58\x83\x67.txt");
  }
#endif
  std::sort(want.begin(), want.end(), [](const Listed& a, const Listed& b) {
    return std::get<1>(a) < std::get<1>(b);
  });
  // Those no entry is close to, after them.
  want.emplace_back(RunEvent::UnnamedFile, "gameFiles/notes.txt", UnnamedHint::None, "");
  want.emplace_back(RunEvent::UnnamedFolder, "gameFiles/old/", UnnamedHint::None, "");
#ifdef _WIN32
  // Another case, and a trailing space, are the same file here.
  std::erase_if(want, [](const Listed& l) {
    return std::get<2>(l) == UnnamedHint::Case || std::get<2>(l) == UnnamedHint::TrailingSpaceOrDot;
  });
#else
  writeFile("gameFiles/menu/end.txt ", "x");
  writeFile("gameFiles/menu/menu.TXT", "x");
#endif
  for (const Listed& l : want) {
    const std::string& path = std::get<1>(l);
    if (std::get<0>(l) == RunEvent::UnnamedFile && path != "gameFiles/menu/end.txt") {
      writeNamed(path, "x");
    }
  }
  writeFile("gameFiles/scnee/x.txt", "x");
  writeFile("gameFiles/scnee/y.txt", "x");
  for (int i = 0; i < 25; ++i) writeFile("gameFiles/old/f" + std::to_string(i), "x");

  CapturedRepack dry = runRepackKeptWith({.dryRun = true});
  EXPECT_EQ(dry.status, 0) << dry.err;
  std::vector<Listed> listed;
  for (const RunOutcome& o : dry.outcomes) {
    if (o.event == RunEvent::UnnamedFile) listed.emplace_back(o.event, o.path, o.hint, o.name);
    if (o.event == RunEvent::UnnamedFolder) listed.emplace_back(o.event, o.path, o.hint, o.other);
  }
  EXPECT_EQ(listed, want) << dry.err;
  const auto folders = dry.of(RunEvent::UnnamedFolder);
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[0].count, 2);   // scnee/
  EXPECT_EQ(folders[1].count, 25);  // old/
  EXPECT_TRUE(dry.of(RunEvent::MoreUnnamed).empty());
  EXPECT_TRUE(dry.of(RunEvent::SeeDryRun).empty());

  // A run lists 20, and points to the preview for the rest.
  CapturedRepack run = runRepackKept();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.of(RunEvent::UnnamedFile).size(), 20u);
  const std::vector<RunEvent> events = eventsOf(run);
  auto more = std::find(events.begin(), events.end(), RunEvent::MoreUnnamed);
  ASSERT_NE(more, events.end());
  ASSERT_NE(more + 1, events.end());
  EXPECT_EQ(*(more + 1), RunEvent::SeeDryRun);
}

// The words of a preview, once each.
TEST(DryRunMessages, Texts) {
  RunCounts counts{.found = 3, .unchanged = 1, .added = 2, .addedBytes = 40};
  const struct {
    RunOutcome outcome;
    const char* text;
  } cases[] = {
      {{.event = RunEvent::DryRunSummary, .bytes = 48, .counts = counts},
       "repack: would add 2 (40 bytes), 1 unchanged, 0 failed, 0 skipped; the archive would grow "
       "by 48 bytes; nothing was written (--dry-run)"},
      {{.event = RunEvent::DryRunPatchSummary,
        .subject = "repack-patch.txt",
        .patch = {.listed = 3, .applied = 2, .otherVersion = 1}},
       "repack: repack-patch.txt: 2 of 3 entries would be applied, 1 of another version"},
      {{.event = RunEvent::WouldDropCutShort, .archive = "a.cfsi", .detail = "a run was cut short"},
       "a.cfsi: a run was cut short; a run would drop it first, and then do what it finds: this "
       "preview is of the archive as it stands, and its lines and figures below may differ from "
       "that run's; nothing was changed"},
      {{.event = RunEvent::WouldFinishCutShort, .archive = "a.cfsi", .detail = "an undo was cut"},
       "a.cfsi: an undo was cut; a run would finish it first, and then do what it finds: this "
       "preview is of the archive as it stands, and its lines and figures below may differ from "
       "that run's; nothing was changed"},
      {{.event = RunEvent::WouldSetAside,
        .subject = "a.cfsi.journal",
        .archive = "a.cfsi",
        .detail = "its index differs",
        .reason = SetAsideReason::Stale},
       "a.cfsi.journal no longer matches a.cfsi (its index differs); a run would set the journal "
       "aside (as a.cfsi.journal.stale) and begin a new one in its place; nothing was set aside"},
      {{.event = RunEvent::WouldDropJournal, .original = true},
       "repack: the archive is the original again: a run would drop the journal and apply your "
       "files again; nothing was dropped"},
      {{.event = RunEvent::UnnamedFile, .path = "gameFiles/a/B.txt", .name = "a/b.txt",
        .hint = UnnamedHint::Case},
       "  gameFiles/a/B.txt: the entry a/b.txt differs from it only in case"},
      {{.event = RunEvent::UnnamedFile, .path = "gameFiles/a/b_c", .name = "a/bc",
        .hint = UnnamedHint::Loose},
       "  gameFiles/a/b_c: the entry a/bc differs from it only in case or separators"},
      {{.event = RunEvent::UnnamedFile, .path = "gameFiles/a/b ", .name = "a/b",
        .hint = UnnamedHint::TrailingSpaceOrDot},
       "  gameFiles/a/b : the entry a/b differs from it only in spaces or dots at the end of a "
       "name (Windows drops them)"},
      {{.event = RunEvent::UnnamedFile, .path = "gameFiles/Zu\xCC\x88rich", .name = "Z\xC3\xBCrich",
        .hint = UnnamedHint::Decomposed},
       "  gameFiles/Zu\xCC\x88rich: the entry Z\xC3\xBCrich is the same text with its accents "
       "composed, where this name has them decomposed (as macOS writes names)"},
      {{.event = RunEvent::UnnamedFile, .path = "gameFiles/Z\xC3\xBCrich", .name = "Zu\xCC\x88rich",
        .hint = UnnamedHint::Composed},
       "  gameFiles/Z\xC3\xBCrich: the entry Zu\xCC\x88rich is the same text with its accents "
       "decomposed, where this name has them composed"},
      {{.event = RunEvent::UnnamedFile, .path = "gameFiles/naive", .name = "na\xC3\xAFve",
        .hint = UnnamedHint::Accent},
       "  gameFiles/naive: the entry na\xC3\xAFve differs from it only in accents"},
      {{.event = RunEvent::UnnamedFile, .path = "gameFiles/stroy/a", .name = "story/a",
        .hint = UnnamedHint::Folder},
       "  gameFiles/stroy/a: the entry story/a differs from it in one folder, one edit away (a "
       "letter added, left out, changed, or two swapped)"},
      {{.event = RunEvent::UnnamedFile, .path = "gameFiles/t", .name = "\x83\x65",
        .hint = UnnamedHint::ShiftJisSavedAsUtf8},
       "  gameFiles/t: the entry's name is this name in Shift-JIS bytes (code page 932), which "
       "repack --code-page 932 reads as this name"},
      {{.event = RunEvent::UnnamedFile, .path = "gameFiles/s", .name = "d",
        .hint = UnnamedHint::Utf8SavedAsShiftJis},
       "  gameFiles/s: this name is the Shift-JIS spelling (code page 932) of the entry d, which "
       "the index holds as UTF-8: give the file that name"},
      {{.event = RunEvent::UnnamedFolder, .path = "gameFiles/old/", .count = 25},
       "  gameFiles/old/ (25 files, in a folder that no entry's name passes through)"},
      {{.event = RunEvent::UnnamedFolder, .path = "gameFiles/stroy/", .other = "gameFiles/story/",
        .count = 1, .hint = UnnamedHint::Folder},
       "  gameFiles/stroy/ (1 file, in a folder that no entry's name passes through): the folder "
       "gameFiles/story/ of the index is one edit away (a letter added, left out, changed, or two "
       "swapped)"},
      {{.event = RunEvent::UnnamedFolder, .path = "gameFiles/Text/", .other = "gameFiles/text/",
        .count = 2, .hint = UnnamedHint::Case},
       "  gameFiles/Text/ (2 files, in a folder that no entry's name passes through): the folder "
       "gameFiles/text/ of the index differs from it only in case"},
      {{.event = RunEvent::SeeDryRun},
       "  (repack --dry-run lists every one, with how each is close to an entry's name)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(textOf(c.outcome), c.text) << static_cast<int>(c.outcome.event);
  }
}

}  // namespace
