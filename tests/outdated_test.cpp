// After a game update: the journal begun by the run that finds it carries
// the entries whose files were made from the earlier version, so that
// unpack --check keeps naming them and unpack --list marks them outdated
// until their files are written again and repack runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/journal.h"
#include "archive/journal_check.h"
#include "tests/captured_run.h"
#include "tests/fixture.h"

using fixture::readFile;
using fixture::writeFile;
using ::testing::HasSubstr;
using ::testing::Not;

namespace fs = std::filesystem;

namespace {

const fixture::Files kFirst = {{"intro.txt", "Welcome"},
                               {"help.txt", "Press F1"},
                               {"menu.txt", "Start"},
                               {"credits.txt", "Team"}};
const fixture::Files kMod = {
    {"intro.txt", "Bienvenue"}, {"help.txt", "Appuyez sur F1"}, {"menu.txt", "Jouer"}};

// The update: intro and help changed, menu and credits as they were.
std::string secondVersion() {
  return fixture::packed({{"news.txt", "Version 2"},
                          {"intro.txt", "Welcome back"},
                          {"help.txt", "Press F1 for help"},
                          {"menu.txt", "Start"},
                          {"credits.txt", "Team"}},
                         "text/");
}

Fingerprint of(const std::string& bytes) { return fingerprintOf(bytes.data(), bytes.size()); }

// A translator's file written again, its time well after the update was
// found (file times may tick coarser than the clock the run reads).
void rewrite(const std::string& name, const std::string& bytes) {
  const fs::path path = "gameFiles/text/" + name;
  writeFile(path, bytes);
  fs::last_write_time(path, fs::file_time_type::clock::now() + std::chrono::seconds(5));
}

std::vector<std::string> namesOf(const std::vector<OutdatedEntry>& outdated) {
  std::vector<std::string> names;
  for (const OutdatedEntry& e : outdated) names.push_back(e.name);
  return names;
}

// What unpack --list says of each entry: its fifth field, by name.
std::string fifthOf(const CapturedRun& list, const std::string& name) {
  for (const UnpackOutcome& o : list.unpack.outcomes) {
    if (o.event == UnpackEvent::Listed && o.subject == name) {
      return o.outdated ? "outdated" : o.modded ? "modded" : "";
    }
  }
  return "(not listed)";
}

class OutdatedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(kArchive, fixture::packed(kFirst, "text/"));
    for (const auto& [name, bytes] : kMod) writeFile("gameFiles/text/" + name, bytes);
    CapturedRun run = runRepack();
    ASSERT_EQ(run.status, 0) << run.err;
  }

  // unpack --check: exit 0, and the entries it names as made from the
  // earlier version.
  std::vector<std::string> checked() {
    CapturedRun check = runCheck();
    EXPECT_EQ(check.status, 0) << check.err;
    return check.unpack.check.outdated;
  }

  fixture::ScratchDir dir_;
};

TEST_F(OutdatedTest, TheMarkSurvivesTheRunAfterTheUpdateAndGoesWhenTheFileIsRewritten) {
  writeFile(kArchive, secondVersion());
  CapturedRepack found = runRepackKept();
  ASSERT_EQ(found.status, 0) << found.err;
  ASSERT_EQ(found.of(RunEvent::UpdateChanged).size(), 1u) << found.err;
  EXPECT_EQ(found.of(RunEvent::UpdateChanged)[0].names,
            (std::vector<std::string>{"text/intro.txt", "text/help.txt"}));
  EXPECT_TRUE(found.of(RunEvent::UpdateNotFromEarlier).empty());

  // The new journal carries both, with the earlier originals' fingerprints.
  const JournalContents journal = parseJournal(readFile(kJournal));
  ASSERT_EQ(journal.reading, JournalContents::Reading::Whole) << journal.problem;
  EXPECT_EQ(journal.version, 4u);
  ASSERT_EQ(namesOf(journal.beginning.outdated),
            (std::vector<std::string>{"text/intro.txt", "text/help.txt"}));
  EXPECT_EQ(journal.beginning.outdated[0].original, of("Welcome"));
  EXPECT_EQ(journal.beginning.outdated[1].original, of("Press F1"));
  EXPECT_GT(journal.beginning.outdated[0].foundAt, 0);

  // The check and the listing keep saying it, run after run.
  for (int run = 0; run < 2; ++run) {
    CapturedRun check = runCheck();
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(check.unpack.check.outdated,
              (std::vector<std::string>{"text/intro.txt", "text/help.txt"}));
    EXPECT_THAT(check.err, HasSubstr("made from the earlier version"));
    EXPECT_THAT(check.err, Not(HasSubstr("error:")));
    // With the command that gets their new versions, which gets them.
    EXPECT_THAT(check.err, HasSubstr("unpack --updated updated " + std::string(kArchive)));
    std::filesystem::remove_all("updated");
    CapturedRun updated = runUpdated("updated");
    EXPECT_EQ(updated.status, 0) << updated.err;
    EXPECT_EQ(readFile("updated/text/intro.txt"), "Welcome back");
    EXPECT_EQ(readFile("updated/text/help.txt"), "Press F1 for help");
    EXPECT_FALSE(std::filesystem::exists("updated/text/menu.txt"));
    CapturedRun list = runList();
    EXPECT_EQ(fifthOf(list, "text/intro.txt"), "outdated");
    EXPECT_EQ(fifthOf(list, "text/help.txt"), "outdated");
    EXPECT_EQ(fifthOf(list, "text/menu.txt"), "modded");  // the update left it alone
    EXPECT_EQ(fifthOf(list, "text/news.txt"), "");
    EXPECT_THAT(list.out, HasSubstr("\toutdated\tgameFiles\n"));
    ASSERT_EQ(runRepack().status, 0);
  }

  // Rewritten from the new version: the listing sees it at once, the
  // journal once repack has copied it.
  rewrite("intro.txt", "Bon retour");
  EXPECT_EQ(fifthOf(runList(), "text/intro.txt"), "modded");
  EXPECT_EQ(checked(), (std::vector<std::string>{"text/help.txt"}));
  ASSERT_EQ(runRepack().status, 0);
  EXPECT_EQ(fixture::dataOf(kArchive, "text/intro.txt"), "Bon retour");
  EXPECT_EQ(namesOf(stillOutdated(parseJournal(readFile(kJournal)))),
            (std::vector<std::string>{"text/help.txt"}));
  EXPECT_EQ(checked(), (std::vector<std::string>{"text/help.txt"}));
  CapturedRun check = runCheck();
  EXPECT_THAT(check.err, Not(HasSubstr("intro.txt")));

  // Undone, the old translation is back in the entry: outdated again.
  ASSERT_EQ(runUndo().status, 0);
  EXPECT_EQ(namesOf(stillOutdated(parseJournal(readFile(kJournal)))),
            (std::vector<std::string>{"text/intro.txt", "text/help.txt"}));
  ASSERT_EQ(runRepack().status, 0);

  // The second update changes help again and menu: help keeps when the
  // first was found, menu comes in; intro, rewritten, is not carried.
  const int64_t firstFound = parseJournal(readFile(kJournal)).beginning.outdated[1].foundAt;
  writeFile(kArchive, fixture::packed({{"news.txt", "Version 3"},
                                       {"intro.txt", "Welcome back"},
                                       {"help.txt", "F1: help"},
                                       {"menu.txt", "Play"},
                                       {"credits.txt", "Team"}},
                                      "text/"));
  ASSERT_EQ(runRepack().status, 0);
  const JournalContents third = parseJournal(readFile(kJournal));
  ASSERT_EQ(namesOf(third.beginning.outdated),
            (std::vector<std::string>{"text/help.txt", "text/menu.txt"}));
  EXPECT_EQ(third.beginning.outdated[0].foundAt, firstFound);
  EXPECT_EQ(third.beginning.outdated[0].original, of("Press F1"));
  EXPECT_EQ(third.beginning.outdated[1].original, of("Start"));
  EXPECT_EQ(checked(), (std::vector<std::string>{"text/help.txt", "text/menu.txt"}));
}

// Taken back, the entries are the update's own again: nothing of them is
// made from the earlier version, after --undo and after --restore alike.
TEST_F(OutdatedTest, NothingIsOutdatedOnceNoRunReplacesIt) {
  writeFile(kArchive, secondVersion());
  ASSERT_EQ(runRepack().status, 0);
  ASSERT_EQ(checked(), (std::vector<std::string>{"text/intro.txt", "text/help.txt"}));
  ASSERT_EQ(runUndo().status, 0);
  EXPECT_EQ(checked(), std::vector<std::string>{});
  ASSERT_EQ(runRepack().status, 0);
  ASSERT_EQ(checked().size(), 2u);
  ASSERT_EQ(runRestore().status, 0);
  EXPECT_EQ(checked(), std::vector<std::string>{});
}

TEST_F(OutdatedTest, AFileRewrittenBeforeTheRunIsNotCalledMadeFromTheEarlierVersion) {
  writeFile(kArchive, secondVersion());
  // Told by --check, the translator rewrites intro from the new version
  // before running repack.
  rewrite("intro.txt", "Bon retour");
  CapturedRun check = runCheck();
  EXPECT_THAT(check.err, HasSubstr("they were made from the earlier version: text/help.txt\n"));
  EXPECT_THAT(check.err, HasSubstr("whose files are written since, or not in gameFiles/: "
                                   "text/intro.txt\n"));

  CapturedRepack run = runRepackKept();
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(run.of(RunEvent::UpdateChanged).size(), 1u);
  EXPECT_EQ(run.of(RunEvent::UpdateChanged)[0].names, std::vector<std::string>{"text/help.txt"});
  ASSERT_EQ(run.of(RunEvent::UpdateNotFromEarlier).size(), 1u);
  EXPECT_EQ(run.of(RunEvent::UpdateNotFromEarlier)[0].names,
            std::vector<std::string>{"text/intro.txt"});
  EXPECT_EQ(namesOf(parseJournal(readFile(kJournal)).beginning.outdated),
            std::vector<std::string>{"text/help.txt"});
  EXPECT_EQ(fifthOf(runList(), "text/intro.txt"), "modded");
  EXPECT_EQ(checked(), std::vector<std::string>{"text/help.txt"});
}

TEST_F(OutdatedTest, AFileRewrittenButNotYetRepackedIsNotCarriedThroughTheNextUpdate) {
  writeFile(kArchive, secondVersion());
  ASSERT_EQ(runRepack().status, 0);
  rewrite("help.txt", "F1 : aide");
  // The next update changes menu only.
  writeFile(kArchive, fixture::packed({{"news.txt", "Version 3"},
                                       {"intro.txt", "Welcome back"},
                                       {"help.txt", "Press F1 for help"},
                                       {"menu.txt", "Play"},
                                       {"credits.txt", "Team"}},
                                      "text/"));
  ASSERT_EQ(runRepack().status, 0);
  EXPECT_EQ(namesOf(parseJournal(readFile(kJournal)).beginning.outdated),
            (std::vector<std::string>{"text/intro.txt", "text/menu.txt"}));
  EXPECT_EQ(checked(), (std::vector<std::string>{"text/intro.txt", "text/menu.txt"}));
}

TEST_F(OutdatedTest, JournalsOfEarlierVersionsStillReadAndCarryWhatTheyKept) {
  const JournalContents made = parseJournal(readFile(kJournal));
  ASSERT_EQ(made.records.size(), 1u);
  const struct {
    uint32_t version;
    std::vector<std::string> carried;  // what the journal begun after the update carries
  } cases[] = {
      // Version 1 kept no originals: no update can be told from it.
      {layout::kJournalVersion1, {}},
      {layout::kJournalVersion2, {"text/intro.txt", "text/help.txt"}},
      {layout::kJournalVersion3, {"text/intro.txt", "text/help.txt"}},
  };
  const std::string first = readFile(kArchive);
  for (const auto& c : cases) {
    SCOPED_TRACE("version " + std::to_string(c.version));
    writeFile(kArchive, first);
    fs::remove(kJournal + ".stale");
    std::string old = encodeJournalHeader(made.originalLength, c.version, made.beginning);
    old += encodeJournalRecord(made.records[0], c.version);
    writeFile(kJournal, old);
    const JournalContents read = parseJournal(old);
    ASSERT_EQ(read.reading, JournalContents::Reading::Whole) << read.problem;
    EXPECT_EQ(read.version, c.version);
    EXPECT_TRUE(read.beginning.outdated.empty());
    CapturedRun check = runCheck();
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_TRUE(check.unpack.check.outdated.empty());

    writeFile(kArchive, secondVersion());
    ASSERT_EQ(runRepack().status, 0);
    EXPECT_TRUE(fs::exists(kJournal + ".stale"));
    EXPECT_EQ(namesOf(parseJournal(readFile(kJournal)).beginning.outdated), c.carried);
    EXPECT_EQ(checked(), c.carried);
    fs::remove(kJournal);
  }
}

// A power loss at any change of the run that sets the journal aside:
// the list is in the new journal whole, or the old journal stands and the
// next run carries it; never a part of it.
TEST_F(OutdatedTest, APowerLossWhileSettingTheJournalAsideLosesNoOutdatedEntry) {
#ifdef _WIN32
  GTEST_SKIP() << "a staged power loss's exception is not reliable under Wine";
#endif
  const std::string journal = readFile(kJournal);
  const std::vector<std::string> both = {"text/intro.txt", "text/help.txt"};
  const struct {
    faults::Kept kept;
    size_t keep;
  } losses[] = {{faults::Kept::Nothing, 0},
                {faults::Kept::Prefix, 1},
                {faults::Kept::Suffix, 1},
                {faults::Kept::TornLast, 0}};
  long tried = 0;
  for (long n = 1;; ++n) {
    bool crashed = false;
    for (const auto& loss : losses) {
      SCOPED_TRACE("change " + std::to_string(n) + ", loss " +
                   std::to_string(static_cast<int>(loss.kept)));
      for (const char* leftover : {".stale", ".stale.2", ".begin"}) fs::remove(kJournal + leftover);
      writeFile(kJournal, journal);
      writeFile(kArchive, secondVersion());
      crashed = faults::cutAt(n, loss.kept, loss.keep, [] { (void)runRepack(); });
      if (!crashed) break;
      ++tried;
      const JournalContents after = parseJournal(readFile(kJournal));
      // The old journal still in place names none set aside; the new one does.
      if (after.reading == JournalContents::Reading::Whole && !after.beginning.setAside.empty()) {
        EXPECT_EQ(namesOf(after.beginning.outdated), both);
      }
      ASSERT_EQ(runRepack().status, 0);
      EXPECT_EQ(checked(), both);
      EXPECT_EQ(fifthOf(runList(), "text/help.txt"), "outdated");
    }
    if (!crashed) break;
  }
  EXPECT_GT(tried, 8);
}

TEST(OutdatedFormat, TheHeaderCarriesTheListAndEveryCutOrBadByteIsDamage) {
  JournalBeginning b;
  b.begunAt = 1700000000;
  b.setAside = "00000000.cfsi.journal.stale";
  b.outdated = {{"text/a.txt", of("a"), 123456789}, {"b", of("bb"), -1}};
  const std::string header = encodeJournalHeader(4096, 4, b);
  EXPECT_EQ(header.size(), layout::journalHeaderSize(4, b.setAside.size(),
                                                     2 * layout::kOutdatedFixedSize + 11));
  const JournalContents read = parseJournal(header);
  ASSERT_EQ(read.reading, JournalContents::Reading::Whole) << read.problem;
  EXPECT_EQ(read.beginning.outdated, b.outdated);
  EXPECT_EQ(read.beginning.setAside, b.setAside);
  EXPECT_EQ(read.validEnd, static_cast<int64_t>(header.size()));
  // No record, so nothing fed since: all of them outdated still.
  EXPECT_EQ(stillOutdated(read), b.outdated);

  for (size_t cut = 1; cut < header.size(); ++cut) {
    EXPECT_EQ(parseJournal(header.substr(0, cut)).reading, JournalContents::Reading::Damaged)
        << "cut at " << cut;
  }
  for (size_t at = 0; at < header.size(); ++at) {
    std::string bad = header;
    bad[at] = static_cast<char>(bad[at] ^ 0x41);
    EXPECT_NE(parseJournal(bad).reading, JournalContents::Reading::Whole) << "byte " << at;
  }
  // A count that the bytes cannot hold, and an empty name, CRC-32 kept.
  const size_t count = 48 + b.setAside.size();
  const struct {
    const char* what;
    size_t at;
    uint32_t value;
    int width;
  } damaged[] = {{"a count past the end", count, 0xFFFFFFFF, 4},
                 {"one entry more than there is", count, 3, 4}};
  for (const auto& d : damaged) {
    std::string bad = header.substr(0, header.size() - 4);
    for (int i = 0; i < d.width; ++i) bad[d.at + i] = static_cast<char>(d.value >> (8 * i));
    std::string crc(4, '\0');
    layout::encodeFixed32(reinterpret_cast<uint8_t*>(crc.data()),
                          layout::crc32(reinterpret_cast<const uint8_t*>(bad.data()), bad.size()));
    EXPECT_EQ(parseJournal(bad + crc).reading, JournalContents::Reading::Damaged) << d.what;
  }
  // A name is never empty.
  b.outdated.push_back({"", of("c"), 7});
  EXPECT_EQ(parseJournal(encodeJournalHeader(4096, 4, b)).reading,
            JournalContents::Reading::Damaged);
}

}  // namespace
