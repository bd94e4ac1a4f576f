// A patch to share: repack --export writes what the journal's runs changed,
// and a plain run beside its manifest applies each entry only where the
// game's copy is the version the patch was made for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "archive/patch_manifest.h"
#include "tests/captured_run.h"
#include "tests/fixture.h"

using fixture::dataOf;
using fixture::readFile;
using fixture::writeFile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace fs = std::filesystem;

namespace {

const fixture::Files kGame = {{"intro.txt", "Welcome"},
                              {"help.txt", "Press F1"},
                              {"menu.txt", "Start"},
                              {"credits.txt", "Team"}};

std::string game(const fixture::Files& files = kGame) { return fixture::packed(files, "text/"); }

// The translation, made in two runs (help.txt changed twice), as the
// translator's folder holds it.
const fixture::Files kMade = {
    {"intro.txt", "Bienvenue"}, {"help.txt", "Appuyez sur F1"}, {"menu.txt", "Jouer"}};

// Copies everything in folder into the working folder, as a player does.
void copyIn(const fs::path& folder) { fixture::copyTree(folder, "."); }

class ShareTest : public ::testing::Test {
 protected:
  // The translator's game folder and the exported patch, beside the
  // player's scratch folder.
  void SetUp() override {
    fs::create_directory("translator");
    fs::current_path("translator");
    writeFile(kArchive, game());
    writeFile("gameFiles/text/intro.txt", "Bienvenue");
    writeFile("gameFiles/text/help.txt", "Aide");
    ASSERT_EQ(runRepack().status, 0);
    writeFile("gameFiles/text/help.txt", "Appuyez sur F1");
    writeFile("gameFiles/text/menu.txt", "Jouer");
    ASSERT_EQ(runRepack().status, 0);
    CapturedRun exported = runExport("../patch");
    ASSERT_EQ(exported.status, 0) << exported.err;
    EXPECT_THAT(exportEvents(exported), ElementsAre(ExportEvent::Exported));
    EXPECT_EQ(exported.exported.back().severity, Severity::Note);
    EXPECT_EQ(exported.exported.back().folder, "../patch");
    EXPECT_EQ(exported.exportReport.exported, 3u);
    fs::current_path("..");
    fs::create_directory("player");
    fs::current_path("player");
  }

  fixture::ScratchDir dir_;
};

TEST_F(ShareTest, ExportHoldsTheChangedEntriesAndTheirOriginals) {
  std::vector<PatchedEntry> listed;
  ASSERT_TRUE(parseManifest(readFile("../patch/repack-patch.txt"), &listed).ok());
  ASSERT_EQ(listed.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const auto& [name, original] = kGame[i];
    EXPECT_EQ(listed[i].name, "text/" + name);
    EXPECT_EQ(listed[i].original, fingerprintOf(original.data(), original.size())) << name;
    EXPECT_EQ(listed[i].originalSize, static_cast<int64_t>(original.size()));
    const std::string& made = kMade[i].second;
    EXPECT_EQ(listed[i].data, fingerprintOf(made.data(), made.size())) << name;
    EXPECT_EQ(readFile("../patch/gameFiles/text/" + name), made);
  }
  EXPECT_FALSE(fs::exists("../patch/gameFiles/text/credits.txt"));
  EXPECT_THAT(readFile("../patch/repack-patch-README.txt"), HasSubstr("  text/help.txt\r\n"));
}

TEST_F(ShareTest, AppliedToTheSameVersionEveryEntryIsAsMade) {
  writeFile(kArchive, game());
  copyIn("../patch");
  CapturedRun run = runRepack();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.err, HasSubstr("3 added"));
  for (const auto& [name, made] : kMade) EXPECT_EQ(dataOf(kArchive, "text/" + name), made);
  EXPECT_EQ(dataOf(kArchive, "text/credits.txt"), "Team");
  const std::string applied = readFile(kArchive);
  run = runRepack();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.err, HasSubstr("0 added (0 bytes), 3 unchanged"));
  EXPECT_EQ(readFile(kArchive), applied);
}

TEST_F(ShareTest, EntriesOfAnotherVersionAreRefusedAndNamed) {
  // The player's release: two of the patched entries are other texts, one
  // of them as long as the original (only its fingerprint tells).
  fixture::Files other = kGame;
  other[0].second = "WELCOME";
  other[1].second = "Press F1 now";
  const std::string version = game(other);
  writeFile(kArchive, version);
  copyIn("../patch");
  CapturedRun run = runRepack();
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err,
              HasSubstr("repack: error: repack-patch.txt: 2 entries not applied, made for another "
                        "version of this entry: the game's copy differs: text/intro.txt, "
                        "text/help.txt (repack --force applies them all the same)\n"));
  EXPECT_THAT(run.err, HasSubstr("1 added"));
  EXPECT_EQ(dataOf(kArchive, "text/intro.txt"), "WELCOME");
  EXPECT_EQ(dataOf(kArchive, "text/help.txt"), "Press F1 now");
  EXPECT_EQ(dataOf(kArchive, "text/menu.txt"), "Jouer");

  run = runRepackWith({.force = true});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.err, HasSubstr("2 added"));
  for (const auto& [name, made] : kMade) EXPECT_EQ(dataOf(kArchive, "text/" + name), made);
  // And all of it taken back: the player's release as it was.
  ASSERT_EQ(runRestore().status, 0);
  EXPECT_EQ(readFile(kArchive), version);
}

// A file of the patch that did not make it into gameFiles/: the others
// are applied, and the error names it.
TEST_F(ShareTest, AMissingFileIsNamed) {
  writeFile(kArchive, game());
  copyIn("../patch");
  fs::remove("gameFiles/text/help.txt");
  CapturedRun run = runRepack();
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("repack: error: repack-patch.txt lists 1 entry whose file is not "
                                 "under gameFiles/, and it was not applied (copy the patch's "
                                 "folder again): text/help.txt\n"));
  EXPECT_EQ(dataOf(kArchive, "text/intro.txt"), "Bienvenue");
  EXPECT_EQ(dataOf(kArchive, "text/help.txt"), "Press F1");
}

// A newer release of the same patch goes over the one applied before: the
// entry's original, not its data now, is what it was made for.
TEST_F(ShareTest, ANewerPatchGoesOverTheOneBefore) {
  writeFile(kArchive, game());
  copyIn("../patch");
  ASSERT_EQ(runRepack().status, 0);
  writeFile("gameFiles/text/menu.txt", "Commencer");
  std::vector<PatchedEntry> listed;
  ASSERT_TRUE(parseManifest(readFile("repack-patch.txt"), &listed).ok());
  listed[2].data = fingerprintOf("Commencer", 9);
  listed[2].size = 9;
  writeFile("repack-patch.txt", encodeManifest(listed));
  CapturedRun run = runRepack();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(dataOf(kArchive, "text/menu.txt"), "Commencer");
}

TEST_F(ShareTest, AManifestThatCannotBeUsedAppliesNothing) {
  const std::string manifest = readFile("../patch/repack-patch.txt");
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = manifest;
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  const size_t firstLineEnd = manifest.find('\n') + 1;
  const size_t fingerprint = firstLineEnd;  // the first entry's original
  const struct {
    const char* what;
    std::string text;
    const char* why;
  } cases[] = {
      {"cut after an entry's line", manifest.substr(0, manifest.rfind("end ")),
       "repack-patch.txt: it is cut short: no end line follows its line 4"},
      {"cut inside a line", manifest.substr(0, manifest.size() - 3),
       "repack-patch.txt: its line 5 is cut short"},
      {"empty", "", "repack-patch.txt: it is empty"},
      {"a fingerprint of 31 digits", std::string(manifest).erase(fingerprint, 1),
       "its line 2 holds a fingerprint that is not 32 hex digits"},
      {"a fingerprint that is not hex", std::string(manifest).replace(fingerprint, 1, "g"),
       "its line 2 holds a fingerprint that is not 32 hex digits"},
      {"a name no entry has", replaced("text/menu.txt", "text/options.txt"),
       "it lists text/options.txt, which no entry of 00000000.cfsi has"},
      {"a name that climbs out", replaced("text/menu.txt", "text/../../menu.txt"),
       "it lists text/../../menu.txt, a name that leaves gameFiles/"},
      {"a name listed twice", replaced("text/menu.txt", "text/intro.txt"),
       "it lists text/intro.txt twice"},
      {"an end line that counts wrong", replaced("end 3", "end 2"),
       "its line 5 counts 2 entries, and 3 lines list one"},
      {"another file", "intro.txt\n", "its line 1 is not \"repack patch 1\""},
  };
  writeFile(kArchive, game());
  copyIn("../patch");
  const std::string before = readFile(kArchive);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile("repack-patch.txt", c.text);
    CapturedRun run = runRepack();
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr(c.why));
    EXPECT_THAT(run.err, HasSubstr("; nothing was applied (copy the patch's folder again)"));
    EXPECT_THAT(run.out, Not(HasSubstr("adding")));
    EXPECT_EQ(readFile(kArchive), before);
    EXPECT_FALSE(fs::exists(kJournal));
  }
}

TEST_F(ShareTest, ExportIsRefusedWithoutAJournalThatDescribesTheArchive) {
  writeFile(kArchive, game());
  // Each refusal: one error of its event, its code in the report.
  const auto expectRefused = [](const CapturedRun& run, ExportEvent event, Status::Code code) {
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_THAT(exportEvents(run), ElementsAre(event)) << run.err;
    ASSERT_FALSE(run.exported.empty());
    EXPECT_EQ(run.exported.back().severity, Severity::Error);
    EXPECT_EQ(run.exported.back().status.code(), code);
    EXPECT_EQ(run.exported.back().subject, kArchive);
    EXPECT_EQ(run.exportReport.status.code(), code);
    EXPECT_EQ(run.exportReport.exported, 0u);
  };
  CapturedRun run = runExport("out");
  expectRefused(run, ExportEvent::NoJournal, Status::Code::NotFound);
  EXPECT_EQ(run.exported.back().journal, kJournal);
  EXPECT_FALSE(fs::exists("out"));

  // The translator's journal beside the original, and beside another
  // version of the archive.
  fs::copy_file("../translator/00000000.cfsi.journal", kJournal);
  run = runExport("out");
  expectRefused(run, ExportEvent::OriginalAgain, Status::Code::NothingToDo);
  writeFile(kArchive, game({{"intro.txt", "Hi"}}));
  run = runExport("out");
  expectRefused(run, ExportEvent::NotDescribed, Status::Code::Stale);
  EXPECT_EQ(run.exported.back().journal, kJournal);
  EXPECT_FALSE(fs::exists("out"));

  // Only a new or empty folder takes an export.
  fs::create_directory("empty");
  writeFile("full/a", "a");
  writeFile("file", "f");
  EXPECT_TRUE(checkExportFolder("new").ok());
  EXPECT_TRUE(checkExportFolder("empty").ok());
  EXPECT_THAT(checkExportFolder("full").message(), HasSubstr("full is a folder that holds files"));
  EXPECT_THAT(checkExportFolder("file").message(), HasSubstr("file is there and is not a folder"));
  for (const char* unusable : {"full", "file", ""}) {
    EXPECT_EQ(checkExportFolder(unusable).code(), Status::Code::Usage) << unusable;
  }
}

TEST(Manifest, ReadsBackWhatItWrote) {
  const std::vector<PatchedEntry> entries = {
      {"text/a.txt", {1, 2}, 3, {4, 5}, 6},
      {std::string("odd\\name\x01\t\xE9", 11), {~0ull, 0}, 0, {0, ~0ull}, 2000000000},
  };
  std::vector<PatchedEntry> back;
  const std::string text = encodeManifest(entries);
  EXPECT_THAT(text, HasSubstr("\todd\\x5Cname\\x01\\x09\xE9\n"));
  ASSERT_TRUE(parseManifest(text, &back).ok());
  EXPECT_EQ(back, entries);
  // Edited on Windows: CR LF line ends read the same.
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  ASSERT_TRUE(parseManifest(crlf, &back).ok());
  EXPECT_EQ(back, entries);
}

}  // namespace
