// After a game update: the journal keeps the name and fingerprint of each
// entry's original, and a run on the new version of the archive (and
// unpack --check before it) names the entries the update changed among
// those the user's files replace.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "archive/journal.h"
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
