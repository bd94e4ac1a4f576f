// After a game update: the journal keeps the name and fingerprint of each
// entry's original, and a run on the new version of the archive (and
// unpack --check before it) names the entries the update changed among
// those the user's files replace.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include "archive/journal.h"
#include "archive/update_report.h"
#include "tests/captured_run.h"
#include "tests/fixture.h"

using fixture::dataOf;
using fixture::readFile;
using fixture::writeFile;
using ::testing::HasSubstr;
using ::testing::Not;

namespace fs = std::filesystem;

namespace {

// The game's first version: three entries the mod translates, one it
// leaves alone.
const fixture::Files kFirst = {{"intro.txt", "Welcome"},
                               {"help.txt", "Press F1"},
                               {"menu.txt", "Start"},
                               {"credits.txt", "Team"}};

// The mod, a file for each of the three.
const fixture::Files kMod = {
    {"intro.txt", "Bienvenue"}, {"help.txt", "Appuyez sur F1"}, {"menu.txt", "Jouer"}};

void applyMod() {
  for (const auto& [name, bytes] : kMod) writeFile("gameFiles/text/" + name, bytes);
}

class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(kArchive, fixture::packed(kFirst, "text/"));
    applyMod();
    CapturedRun run = runRepack();
    ASSERT_EQ(run.status, 0) << run.err;
  }

  fixture::ScratchDir dir_;
};

TEST_F(UpdateTest, TheRunAndTheCheckNameTheEntriesTheUpdateChanged) {
  // The update: two translated entries changed, one untouched; the
  // credits changed too, and an entry came in before them all.
  const std::string second = fixture::packed({{"news.txt", "Version 2"},
                                              {"intro.txt", "Welcome back"},
                                              {"help.txt", "Press F1 for help"},
                                              {"menu.txt", "Start"},
                                              {"credits.txt", "Team and friends"}},
                                             "text/");
  writeFile(kArchive, second);
  const std::string report =
      "warning: the game's update changed 2 of the entries your files replace; they were made "
      "from the earlier version: text/intro.txt, text/help.txt\n";
  const std::string hint = "unpack --updated updated 00000000.cfsi";

  CapturedRun check = runCheck();
  EXPECT_EQ(check.status, 0) << check.err;  // an update is no fault of the archive's
  EXPECT_THAT(check.err, Not(HasSubstr("error:")));
  EXPECT_THAT(check.err, HasSubstr("unpack: " + report));
  EXPECT_THAT(check.err, HasSubstr(hint));
  EXPECT_EQ(readFile(kArchive), second);  // the check changes nothing

  CapturedRepack run = runRepackKept();
  EXPECT_EQ(run.status, 0) << run.err;  // the user decides
  ASSERT_EQ(run.of(RunEvent::UpdateChanged).size(), 1u) << run.err;
  EXPECT_EQ(run.of(RunEvent::UpdateChanged)[0].severity, Severity::Warning);
  EXPECT_EQ(run.of(RunEvent::UpdateChanged)[0].names,
            (std::vector<std::string>{"text/intro.txt", "text/help.txt"}));
  EXPECT_EQ(run.of(RunEvent::UpdateHowToCompare).size(), 1u);
  EXPECT_EQ(run.report.counts.added, 3);
  for (const auto& [name, bytes] : kMod) EXPECT_EQ(dataOf(kArchive, "text/" + name), bytes) << name;
  EXPECT_TRUE(fs::exists(kJournal + ".stale"));

  // The new journal keeps the new version's originals: taken back, the
  // archive is that version byte for byte, and the next update is told
  // against it.
  JournalContents journal = parseJournal(readFile(kJournal));
  ASSERT_EQ(journal.records.size(), 1u);
  for (const FieldChange& c : journal.records[0].fields) EXPECT_TRUE(c.original.has_value());
  ASSERT_EQ(runRestore().status, 0);
  EXPECT_EQ(readFile(kArchive), second);
}

TEST_F(UpdateTest, WhatTheReportSays) {
  // Each new version replaces the archive after the mod's first run.
  const struct {
    const char* what;
    std::function<std::string()> newVersion;
    const char* said;                // in unpack --check's messages where it reports an update
    RunEvent told;                   // what the run tells of the new version
    std::vector<std::string> names;  // the entries it names
    RunEvent notTold;                // what it never tells
    bool applied;         // whether the run applied the files again
    bool reported;        // whether the run and unpack --check report an update
  } cases[] = {
      {"the game's file check put the first version back",
       [] { return fixture::packed(kFirst, "text/"); },
       "repack: the archive is the original again; your files are applied again\n",
       RunEvent::OriginalAgain,
       {},
       RunEvent::UpdateChanged,
       true,
       false},
      {"an update of the same layout changed one text in place",
       [] {
         fixture::Files same = kFirst;
         same[1].second = "Press F2";  // as long as before: the same fields
         return fixture::packed(same, "text/");
       },
       "changed 1 of the entries your files replace; they were made from the earlier version: "
       "text/help.txt\n",
       RunEvent::UpdateChanged,
       {"text/help.txt"},
       RunEvent::OriginalAgain,
       true,
       true},
      {"an update removed an entry",
       [] {
         return fixture::packed({{"intro.txt", "Welcome"}, {"menu.txt", "Start"}}, "text/");
       },
       "warning: the game's update removed 1 of the entries your files replace; they are "
       "not applied: text/help.txt\n",
       RunEvent::UpdateRemoved,
       {"text/help.txt"},
       RunEvent::UpdateChanged,
       true,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fixture::ScratchDir dir;
    writeFile(kArchive, fixture::packed(kFirst, "text/"));
    applyMod();
    ASSERT_EQ(runRepack().status, 0);
    const std::string version = c.newVersion();
    writeFile(kArchive, version);
    // unpack --check tells the same before the run, and finds the archive
    // sound: an update is no fault of it.
    CapturedRun check = runCheck();
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_THAT(check.err, Not(HasSubstr("error:")));
    if (c.reported) {
      EXPECT_THAT(check.err, HasSubstr(c.said));
    } else {
      EXPECT_THAT(check.err, Not(HasSubstr("the game's update")));
    }
    CapturedRepack run = runRepackKept();
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run.of(c.told).size(), 1u) << run.err;
    EXPECT_EQ(run.of(c.told)[0].names, c.names);
    EXPECT_TRUE(run.of(c.notTold).empty()) << run.err;
    if (c.applied) {
      for (const auto& [name, bytes] : kMod) {
        if (name != "help.txt" || version.find("help.txt") != std::string::npos) {
          EXPECT_EQ(dataOf(kArchive, "text/" + name), bytes) << name;
        }
      }
      EXPECT_EQ(runRestore().status, 0);
    }
    // Restored, it is that version; where the run found every file in
    // place, it never changed.
    EXPECT_EQ(readFile(kArchive), version);
  }
}

// The original is read once, by the run that first replaces its entry: a
// rerun over a changed file keeps none again, and neither does a journal
// of repack 1.1, which has no room for it.
TEST_F(UpdateTest, OriginalsAreKeptOncePerEntry) {
  JournalContents journal = parseJournal(readFile(kJournal));
  ASSERT_EQ(journal.records.size(), 1u);
  ASSERT_EQ(journal.records[0].fields.size(), 3u);
  // Each of the three, read in one go with the ones beside it while the
  // run appended their replacements.
  for (size_t i = 0; i < 3; ++i) {
    const FieldChange& c = journal.records[0].fields[i];
    ASSERT_TRUE(c.original.has_value());
    EXPECT_EQ(c.original->name, "text/" + kFirst[i].first);
    EXPECT_EQ(c.original->fingerprint,
              fingerprintOf(kFirst[i].second.data(), kFirst[i].second.size()));
  }

  writeFile("gameFiles/text/intro.txt", "Salut");
  writeFile("gameFiles/text/credits.txt", "Equipe");
  ASSERT_EQ(runRepack().status, 0);
  journal = parseJournal(readFile(kJournal));
  ASSERT_EQ(journal.records.size(), 2u);
  ASSERT_EQ(journal.records[1].fields.size(), 2u);
  EXPECT_FALSE(journal.records[1].fields[0].original.has_value());  // intro.txt, kept before
  ASSERT_TRUE(journal.records[1].fields[1].original.has_value());   // credits.txt, first time
  EXPECT_EQ(journal.records[1].fields[1].original->fingerprint, fingerprintOf("Team", 4));
}

// A journal of repack 1.1 kept no originals: after an update it is set
// aside as always, and the run cannot say which entries changed.
TEST_F(UpdateTest, AJournalOfRepack11CannotTell) {
  JournalContents journal = parseJournal(readFile(kJournal));
  std::string old = encodeJournalHeader(journal.originalLength, layout::kJournalVersion1);
  for (const JournalRecord& r : journal.records)
    old += encodeJournalRecord(r, layout::kJournalVersion1);
  writeFile(kJournal, old);
  fixture::Files second = kFirst;
  second[0].second = "Welcome back";
  writeFile(kArchive, fixture::packed(second, "text/"));
  CapturedRepack run = runRepackKept();
  EXPECT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(run.of(RunEvent::JournalSetAside).size(), 1u) << run.err;
  EXPECT_EQ(run.of(RunEvent::JournalSetAside)[0].reason, SetAsideReason::Stale);
  for (RunEvent update :
       {RunEvent::UpdateChanged, RunEvent::UpdateHowToCompare, RunEvent::UpdateRemoved}) {
    EXPECT_TRUE(run.of(update).empty()) << run.err;
  }
  EXPECT_EQ(run.report.counts.added, 3);
}

// A folder renamed and a file renamed, the same bytes under new names:
// moves, each with the file to move, the folder said once; after the
// files are moved they apply again.
TEST(UpdateMoves, AreToldAsMovesInTheRunAndTheCheck) {
  fixture::ScratchDir dir;
  const fixture::Files first = {{"story/a.txt", "Once"},  {"story/b.txt", "upon"},
                                {"story/c.txt", "a time"}, {"help.txt", "Press F1"},
                                {"menu.txt", "Start"},     {"keep.txt", "Kept"}};
  writeFile(kArchive, fixture::packed(first));
  for (const auto& [name, bytes] : first) {
    if (name != "keep.txt") writeFile("gameFiles/" + name, "fr " + bytes);
  }
  ASSERT_EQ(runRepack().status, 0);
  // The new version, in a new order: story/ is chapter1/ now, help.txt is
  // help_en.txt, menu.txt changed, keep.txt (no file replaces it) stays.
  writeFile(kArchive, fixture::packed({{"news.txt", "New"},
                                       {"menu.txt", "Start game"},
                                       {"help_en.txt", "Press F1"},
                                       {"chapter1/c.txt", "a time"},
                                       {"chapter1/a.txt", "Once"},
                                       {"chapter1/b.txt", "upon"},
                                       {"keep.txt", "Kept"}}));
  const std::string folderLine = "  gameFiles/story/ -> gameFiles/chapter1/\n";
  const std::string fileLine = "  gameFiles/help.txt -> gameFiles/help_en.txt\n";

  CapturedRun check = runCheck();
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_THAT(check.err, HasSubstr("warning: the game's update moved 4 of the entries your files "
                                   "replace to new names; they apply again once their files are "
                                   "moved:\n"));
  EXPECT_THAT(check.err, HasSubstr(folderLine));
  EXPECT_THAT(check.err, HasSubstr(fileLine));
  EXPECT_EQ(check.err.find(folderLine), check.err.rfind(folderLine));  // once for the folder
  EXPECT_THAT(check.err, Not(HasSubstr("removed")));
  EXPECT_THAT(check.err, Not(HasSubstr("gameFiles/story/a.txt")));

  CapturedRepack run = runRepackKept();
  EXPECT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(run.of(RunEvent::UpdateMoved).size(), 1u) << run.err;
  EXPECT_THAT(run.of(RunEvent::UpdateMoved)[0].names,
              ::testing::UnorderedElementsAre("story/a.txt", "story/b.txt", "story/c.txt",
                                              "help.txt"));
  std::vector<std::vector<std::string>> moves;
  for (const RunOutcome& o : run.of(RunEvent::UpdateMove)) moves.push_back(o.names);
  EXPECT_THAT(moves, ::testing::UnorderedElementsAre(
                         std::vector<std::string>{"story/", "chapter1/", ""},
                         std::vector<std::string>{"help.txt", "help_en.txt", ""}));
  EXPECT_TRUE(run.of(RunEvent::UpdateRemoved).empty()) << run.err;
  ASSERT_EQ(run.of(RunEvent::UpdateChanged).size(), 1u);
  EXPECT_EQ(run.of(RunEvent::UpdateChanged)[0].names, std::vector<std::string>{"menu.txt"});
  EXPECT_THAT(run.err, HasSubstr(folderLine));

  // Moved as told, the files apply again.
  fs::rename("gameFiles/story", "gameFiles/chapter1");
  fs::rename("gameFiles/help.txt", "gameFiles/help_en.txt");
  ASSERT_EQ(runRepack().status, 0);
  EXPECT_EQ(dataOf(kArchive, "chapter1/b.txt"), "fr upon");
  EXPECT_EQ(dataOf(kArchive, "help_en.txt"), "fr Press F1");
}

// The files a mod fed are in the mod's folder: the moves name them there.
TEST(UpdateMoves, AModsFilesAreMovedInTheMod) {
  fixture::ScratchDir dir;
  writeFile(kArchive, fixture::packed({{"story/a.txt", "Once"},
                                       {"story/b.txt", "upon"},
                                       {"img/menu.txt", "Start"},
                                       {"help.txt", "Press F1"}}));
  for (const char* name : {"story/a.txt", "story/b.txt", "img/menu.txt"}) {
    writeFile(std::string("mods/10-x/gameFiles/") + name, std::string("fr ") + name);
  }
  writeFile("gameFiles/help.txt", "fr help");
  ASSERT_EQ(runRepack().status, 0);
  writeFile(kArchive, fixture::packed({{"chapter1/a.txt", "Once"},
                                       {"chapter1/b.txt", "upon"},
                                       {"text/menu.txt", "Start"},
                                       {"help2.txt", "Press F1"}}));
  CapturedRun check = runCheck();
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_THAT(check.err,
              HasSubstr("  mods/10-x/gameFiles/story/ -> mods/10-x/gameFiles/chapter1/\n"));
  EXPECT_THAT(check.err,
              HasSubstr("  mods/10-x/gameFiles/img/menu.txt -> mods/10-x/gameFiles/text/menu.txt\n"));
  EXPECT_THAT(check.err, HasSubstr("  gameFiles/help.txt -> gameFiles/help2.txt\n"));
}

// A folder whose moved entries went to two folders, or under other file
// names, is told a file at a time.
TEST(UpdateMoves, AFolderSplitIsToldFileByFile) {
  UpdateReport report;
  report.moved = {{"story/a.txt", "one/a.txt"},
                  {"story/b.txt", "two/b.txt"},
                  {"text/x.txt", "words/y.txt"},
                  {"text/z.txt", "words/z.txt"}};
  std::vector<std::vector<std::string>> moves;
  for (const UpdateLine& line : linesOfUpdate(report, "a.cfsi")) {
    if (line.kind == UpdateLine::Kind::Move) moves.push_back(line.names);
  }
  EXPECT_EQ(moves, (std::vector<std::vector<std::string>>{{"story/a.txt", "one/a.txt", ""},
                                                          {"story/b.txt", "two/b.txt", ""},
                                                          {"text/x.txt", "words/y.txt", ""},
                                                          {"text/z.txt", "words/z.txt", ""}}));
}

// 35 changed entries: unpack --check names every one, a run the first
// twenty and where to see the rest; a name the index holds twice is one.
TEST(UpdateLists, TheCheckNamesEveryChangedEntryOnce) {
  fixture::ScratchDir dir;
  fixture::Files first, second;
  for (int i = 0; i < 35; ++i) {
    const std::string name = "t/e" + std::to_string(i) + ".txt";
    first.push_back({name, "v1 " + std::to_string(i)});
    second.push_back({name, "v2 " + std::to_string(i)});
    writeFile("gameFiles/" + name, "fr " + std::to_string(i));
  }
  first.push_back({"t/e0.txt", "v1 0"});  // the index holds e0 twice
  second.push_back({"t/e0.txt", "v2 0"});
  writeFile(kArchive, fixture::packed(first));
  ASSERT_EQ(runRepack().status, 0);
  writeFile(kArchive, fixture::packed(second));
  CapturedRun check = runCheck();
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_THAT(check.err, HasSubstr("changed 35 of the entries"));
  for (int i = 0; i < 35; ++i) {
    EXPECT_THAT(check.err, HasSubstr("t/e" + std::to_string(i) + ".txt")) << i;
  }
  EXPECT_THAT(check.err, Not(HasSubstr("more")));
  EXPECT_EQ(check.err.find("t/e0.txt,"), check.err.rfind("t/e0.txt,"));
  CapturedRepack run = runRepackKept();
  ASSERT_EQ(run.of(RunEvent::UpdateChanged).size(), 1u) << run.err;
  EXPECT_EQ(run.of(RunEvent::UpdateChanged)[0].names.size(), 35u);
  EXPECT_THAT(run.err, HasSubstr(" and 15 more (unpack --check lists them all)"));
}

// unpack --updated gets the new version of each entry the update changed
// and each it moved to, and nothing else: before the first run on the new
// version, and after it, when those entries hold the user's files.
TEST_F(UpdateTest, UpdatedExtractsTheNewVersionsBeforeAndAfterTheFirstRun) {
  writeFile(kArchive, fixture::packed({{"intro.txt", "Welcome back"},
                                       {"help2.txt", "Press F1"},
                                       {"menu.txt", "Start"},
                                       {"credits.txt", "Team and friends"}},
                                      "text/"));
  const fixture::Files expected = {{"text/intro.txt", "Welcome back"},
                                   {"text/help2.txt", "Press F1"}};
  auto extractedExactly = [&](const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
      if (e.is_regular_file()) found.push_back(fs::relative(e.path(), folder).generic_string());
    }
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"text/help2.txt", "text/intro.txt"}));
    for (const auto& [name, bytes] : expected) EXPECT_EQ(readFile(folder + "/" + name), bytes);
  };
  CapturedRun before = runUpdated("updated");
  EXPECT_EQ(before.status, 0) << before.err;
  extractedExactly("updated");

  // The first run applies the user's files to the new version and sets
  // the journal aside; the user moves help.txt as told, and runs again.
  ASSERT_EQ(runRepack().status, 0);
  fs::rename("gameFiles/text/help.txt", "gameFiles/text/help2.txt");
  ASSERT_EQ(runRepack().status, 0);
  ASSERT_EQ(dataOf(kArchive, "text/intro.txt"), "Bienvenue");
  ASSERT_EQ(dataOf(kArchive, "text/help2.txt"), "Appuyez sur F1");
  CapturedRun after = runUpdated("updated2");
  EXPECT_EQ(after.status, 0) << after.err;
  extractedExactly("updated2");

  // Without the journal set aside, nothing tells of the update.
  fs::remove(kJournal + ".stale");
  CapturedRun none = runUpdated("updated3");
  EXPECT_EQ(none.status, 1);
  EXPECT_THAT(none.unpack.told(UnpackEvent::NoUpdateKnown), ::testing::SizeIs(1));
  EXPECT_FALSE(fs::exists("updated3"));
}

// A journal whose last record another tool cut short no longer says what
// that run wrote: the entry holding its data is no update, and --updated
// does not hand the player's own file out as the new version.
TEST_F(UpdateTest, AJournalCutShortIsNoUpdate) {
  writeFile("gameFiles/text/intro.txt", "Bienvenue, encore");
  ASSERT_EQ(runRepack().status, 0);
  std::string journal = readFile(kJournal);
  journal.pop_back();
  writeFile(kJournal, journal);
  CapturedRun check = runCheck();
  EXPECT_EQ(check.status, 1);
  EXPECT_THAT(check.err, HasSubstr("error:"));
  EXPECT_THAT(check.err, Not(HasSubstr("the game's update")));
  CapturedRun updated = runUpdated("updated");
  EXPECT_EQ(updated.status, 1);
  EXPECT_FALSE(fs::exists("updated/text/intro.txt"));
}

TEST(Fingerprint, IsXxh3Of128Bits) {
  // XXH3-128 of no bytes and of "a", as xxhsum -H2 prints them.
  EXPECT_EQ(fingerprintOf("", 0).hex(), "99aa06d3014798d86001c324468d497f");
  EXPECT_EQ(fingerprintOf("a", 1).hex(), "a96faf705af16834e6c632b61e964e1f");
  // Given in pieces, the same as whole.
  const std::string bytes(3 << 20, 'x');
  Fingerprinter pieces;
  pieces.add(bytes.data(), 1000);
  pieces.add(bytes.data() + 1000, bytes.size() - 1000);
  EXPECT_EQ(pieces.result(), fingerprintOf(bytes.data(), bytes.size()));
  uint8_t encoded[16];
  const Fingerprint f = fingerprintOf("a", 1);
  f.encode(encoded);
  EXPECT_EQ(encoded[0], 0xa9);
  EXPECT_EQ(Fingerprint::decode(encoded), f);
}

}  // namespace
