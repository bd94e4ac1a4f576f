// A patch to share: repack --export writes what the journal's runs changed,
// and a plain run beside its manifest applies each entry only where the
// game's copy is the version the patch was made for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "archive/names.h"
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
  Manifest manifest;
  ASSERT_TRUE(parseManifest(readFile("../patch/repack-patch.txt"), &manifest).ok());
  EXPECT_EQ(manifest.version, 2);
  // The archive it was made from: the original, before any run.
  const std::string original = game();
  EXPECT_EQ(manifest.source.length, static_cast<int64_t>(original.size()));
  Archive archive(faults::fileSystem());
  ASSERT_TRUE(fixture::openAndLoad(archive, "../translator/00000000.cfsi").ok());
  const std::string head = original.substr(0, static_cast<size_t>(archive.index().end));
  EXPECT_EQ(manifest.source.index, fingerprintOf(head.data(), head.size()));
  const std::vector<PatchedEntry>& listed = manifest.entries;
  ASSERT_EQ(listed.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const auto& [name, before] = kGame[i];
    EXPECT_EQ(listed[i].name, "text/" + name);
    EXPECT_EQ(listed[i].occurrence, 0);
    EXPECT_EQ(listed[i].original, fingerprintOf(before.data(), before.size())) << name;
    EXPECT_EQ(listed[i].originalSize, static_cast<int64_t>(before.size()));
    const std::string& made = kMade[i].second;
    EXPECT_EQ(listed[i].data, fingerprintOf(made.data(), made.size())) << name;
    EXPECT_EQ(listed[i].file, "gameFiles/text/" + name);
    EXPECT_EQ(readFile("../patch/gameFiles/text/" + name), made);
  }
  EXPECT_FALSE(fs::exists("../patch/gameFiles/text/credits.txt"));
  // The README: what to do first, for which version, how to take it back,
  // then the list.
  const std::string readme = readFile("../patch/repack-patch-README.txt");
  const size_t windows = readme.find("To apply it on Windows:\r\n");
  const size_t linux = readme.find("To apply it on Linux:\r\n");
  const size_t back = readme.find("To take it back:\r\n");
  const size_t list = readme.find("  text/help.txt\r\n");
  EXPECT_LT(windows, linux);
  EXPECT_LT(linux, back);
  EXPECT_LT(back, list);
  EXPECT_NE(list, std::string::npos);
  EXPECT_THAT(readme, HasSubstr("whose 00000000.cfsi was " + std::to_string(original.size()) +
                                " bytes long"));
  EXPECT_THAT(readme, HasSubstr("repack.exe does not come with this patch"));
  EXPECT_THAT(readFile("../patch/repack-undo.bat"), HasSubstr("repack.exe --undo 00000000.cfsi"));
  EXPECT_THAT(readFile("../patch/repack-restore.bat"),
              HasSubstr("repack.exe --restore 00000000.cfsi"));
}

TEST_F(ShareTest, AppliedToTheSameVersionEveryEntryIsAsMade) {
  writeFile(kArchive, game());
  copyIn("../patch");
  CapturedRepack run = runRepackKept();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.report.counts.added, 3);
  EXPECT_EQ(run.report.patch.listed, 3);
  EXPECT_EQ(run.report.patch.applied, 3);
  EXPECT_THAT(run.err, HasSubstr("repack: repack-patch.txt: 3 of 3 entries applied\n"));
  for (const auto& [name, made] : kMade) EXPECT_EQ(dataOf(kArchive, "text/" + name), made);
  EXPECT_EQ(dataOf(kArchive, "text/credits.txt"), "Team");
  const std::string applied = readFile(kArchive);
  run = runRepackKept();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.err, HasSubstr("0 added (0 bytes), 3 unchanged"));
  EXPECT_EQ(run.report.patch.applied, 3);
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
  CapturedRepack run = runRepackKept();
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err,
              HasSubstr("repack: error: repack-patch.txt: 2 entries not applied, made for another "
                        "version of this entry: the game's copy differs: text/intro.txt, "
                        "text/help.txt (repack --force applies them all the same)\n"));
  EXPECT_EQ(run.report.counts.added, 1);
  EXPECT_EQ(run.report.patch.applied, 1);
  EXPECT_EQ(run.report.patch.otherVersion, 2);
  EXPECT_THAT(run.err, HasSubstr("repack-patch.txt: 1 of 3 entries applied, 2 of another version"));
  EXPECT_EQ(dataOf(kArchive, "text/intro.txt"), "WELCOME");
  EXPECT_EQ(dataOf(kArchive, "text/help.txt"), "Press F1 now");
  EXPECT_EQ(dataOf(kArchive, "text/menu.txt"), "Jouer");

  run = runRepackKeptWith({.force = true});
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
  CapturedRepack run = runRepackKept();
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("repack: error: repack-patch.txt lists 1 entry whose file is not "
                                 "under gameFiles/, and it was not applied (copy the patch's "
                                 "folder again): text/help.txt\n"));
  EXPECT_EQ(run.report.patch.missing, 1);
  EXPECT_EQ(run.report.patch.applied, 2);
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
  Manifest manifest;
  ASSERT_TRUE(parseManifest(readFile("repack-patch.txt"), &manifest).ok());
  manifest.entries[2].data = fingerprintOf("Commencer", 9);
  manifest.entries[2].size = 9;
  writeFile("repack-patch.txt", encodeManifest(manifest));
  CapturedRepack run = runRepackKept();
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
  const size_t fingerprint = manifest.find(fingerprintOf("Welcome", 7).hex());
  const struct {
    const char* what;
    std::string text;
    const char* why;
  } cases[] = {
      {"cut after an entry's line", manifest.substr(0, manifest.rfind("end ")),
       "repack-patch.txt: it is cut short: no end line follows its line 6 (get the patch again)"},
      {"cut inside a line", manifest.substr(0, manifest.size() - 3),
       "repack-patch.txt: its line 7 is cut short: the manifest ends inside it (get the patch "
       "again)"},
      {"empty", "", "repack-patch.txt: it is empty (get the patch again)"},
      {"a fingerprint of 31 digits", std::string(manifest).erase(fingerprint, 1),
       "its line 4 holds a fingerprint that is not 32 hex digits (get the patch again)"},
      {"a fingerprint that is not hex", std::string(manifest).replace(fingerprint, 1, "g"),
       "its line 4 holds a fingerprint that is not 32 hex digits"},
      {"a file path that climbs out", replaced("\tgameFiles/text/menu.txt\t", "\tgameFiles/../m\t"),
       "its line 6 holds a file path that does not stay inside the patch's gameFiles/ folder"},
      {"an absolute file path", replaced("\tgameFiles/text/menu.txt\t", "\t/etc/passwd\t"),
       "its line 6 holds a file path that does not stay inside"},
      {"a record listed twice", replaced("\ttext/menu.txt\n", "\ttext/intro.txt\n"),
       "it lists the record text/intro.txt twice (the patch was changed after export: get it "
       "again)"},
      {"an end line that counts wrong", replaced("end 3", "end 2"),
       "its line 7 counts 2 entries, and 3 lines list one"},
      {"a line no manifest holds", replaced("code page\t", "code pages\t"),
       "its line 3 is none of the lines a manifest holds"},
      {"another file", "intro.txt\n", "its line 1 is not \"repack patch 2\": this is no manifest"},
      {"a later version", replaced("repack patch 2", "repack patch 3"),
       "its line 1 is \"repack patch 3\": a manifest of a later version of repack (get a later "
       "repack to apply it)"},
  };
  writeFile(kArchive, game());
  copyIn("../patch");
  const std::string before = readFile(kArchive);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile("repack-patch.txt", c.text);
    CapturedRepack run = runRepackKept();
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr(c.why));
    EXPECT_THAT(run.err, HasSubstr("; nothing was applied\n"));
    EXPECT_EQ(run.of(RunEvent::PatchUnusable).size(), 1u);
    EXPECT_THAT(run.out, Not(HasSubstr("adding")));
    EXPECT_EQ(readFile(kArchive), before);
    EXPECT_FALSE(fs::exists(kJournal));
  }
}

// What an editor leaves in a manifest it saves: a byte-order mark, CR LF
// line ends, blanks at the ends of lines, no line end after the last.
TEST_F(ShareTest, AManifestSavedByAnEditorApplies) {
  std::string edited = "\xEF\xBB\xBF";
  for (char c : readFile("../patch/repack-patch.txt")) {
    edited += c == '\n' ? std::string(" \t\r\n") : std::string(1, c);
  }
  edited.resize(edited.size() - 4);  // " \t\r\n" after the end line
  writeFile(kArchive, game());
  copyIn("../patch");
  writeFile("repack-patch.txt", edited);
  CapturedRepack run = runRepackKept();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.report.patch.applied, 3);
  for (const auto& [name, made] : kMade) EXPECT_EQ(dataOf(kArchive, "text/" + name), made);
}

// A manifest of repack 1.1 applies as before, each record judged alone: a
// name this version lacks is named, the others applied.
TEST_F(ShareTest, AVersion1ManifestStillApplies) {
  Manifest manifest;
  ASSERT_TRUE(parseManifest(readFile("../patch/repack-patch.txt"), &manifest).ok());
  std::string v1 = "repack patch 1\n";
  for (const PatchedEntry& e : manifest.entries) {
    v1 += e.original.hex() + "\t" + std::to_string(e.originalSize) + "\t" + e.data.hex() + "\t" +
          std::to_string(e.size) + "\t" + e.name + "\n";
  }
  v1 += "end 3\n";
  fixture::Files without = kGame;
  without.erase(without.begin() + 2);  // no menu.txt
  writeFile(kArchive, game(without));
  copyIn("../patch");
  writeFile("repack-patch.txt", v1);
  CapturedRepack run = runRepackKept();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.report.patch.applied, 2);
  EXPECT_EQ(run.report.patch.notInGame, 1);
  EXPECT_THAT(run.err, HasSubstr("repack: error: repack-patch.txt: 1 entry not in this version of "
                                 "the game, so there is nothing to apply: text/menu.txt\n"));
  EXPECT_EQ(dataOf(kArchive, "text/intro.txt"), "Bienvenue");
  EXPECT_EQ(dataOf(kArchive, "text/help.txt"), "Appuyez sur F1");

  // One name twice: version 1 cannot say which record each line is.
  writeFile("repack-patch.txt", v1.substr(0, v1.rfind("end ")) +
                                    v1.substr(v1.find('\n') + 1, v1.find('\n', 16) - 14) +
                                    "end 4\n");
  run = runRepackKept();
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("it lists text/intro.txt twice, and cannot say which of its "
                                 "records each line is (export the patch again"));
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
  Manifest manifest;
  manifest.source = {.length = 123456, .index = {7, 8}, .codePage = 932, .title = "v1.1 (EU) "};
  manifest.entries = {
      {"text/a.txt", 0, {1, 2}, 3, {4, 5}, 6, "gameFiles/text/a.txt"},
      {std::string("odd\\name\x01\t\xE9 ", 12), 2, {~0ull, 0}, 0, {0, ~0ull}, 2000000000,
       "gameFiles/%2/odd%5Cname%01%09%E9%20"},
  };
  const std::string text = encodeManifest(manifest);
  EXPECT_THAT(text, HasSubstr("\todd\\x5Cname\\x01\\x09\xE9\\x20\n"));
  EXPECT_THAT(text, HasSubstr("\ntitle\tv1.1 (EU)\\x20\n"));
  Manifest back;
  ASSERT_TRUE(parseManifest(text, &back).ok());
  EXPECT_EQ(back.version, 2);
  EXPECT_EQ(back.source, manifest.source);
  EXPECT_EQ(back.entries, manifest.entries);
}

// The one spelling of a name that every file system stores as it is.
TEST(PortableName, EveryNameIsUtf8ThatAnyFileSystemStores) {
  // A code page of one double-byte character (0x91 0x5C, read as U+7B2C)
  // and 0xE9 read as U+00E9; every other byte beyond ASCII unread.
  class SmallCodePage final : public CodePage {
   public:
    bool isUtf8(std::string_view bytes) const override { return isUtf8Text(bytes); }
    bool hasDoubleBytes() const override { return true; }
    bool isLeadByte(unsigned char b) const override { return b == 0x91; }
    bool isCharacter(unsigned char lead, unsigned char second) const override {
      return lead == 0x91 && second == 0x5C;
    }
    std::string utf8Of(std::string_view bytes) const override {
      if (bytes == "\x91\x5C") return "\xE7\xAC\xAC";
      if (bytes == "\xE9") return "\xC3\xA9";
      return "\xEF\xBF\xBD";
    }
  } codePage;
  const struct {
    std::string name;
    const CodePage* codePage;
    std::string portable;
  } cases[] = {
      {"text/menu.txt", nullptr, "text/menu.txt"},
      {"text/\xC3\xA9t\xC3\xA9.txt", nullptr, "text/\xC3\xA9t\xC3\xA9.txt"},  // UTF-8 as it is
      {"a/\x91\x5C.txt", &codePage, "a/\xE7\xAC\xAC.txt"},  // its 0x5C is no separator
      {"a/\x91\x5C.txt", nullptr, "a/%91%5C.txt"},         // no code page: bytes
      {"\xE9\xFF.txt", &codePage, "\xC3\xA9%FF.txt"},        // a byte the code page leaves
      {"win\\sub\\file.txt", nullptr, "win%5Csub%5Cfile.txt"},
      {"a:b*c?\"<>|%.txt", nullptr, "a%3Ab%2Ac%3F%22%3C%3E%7C%25.txt"},
      {"tab\there\x7F", nullptr, "tab%09here%7F"},
      {"c1\xC2\x85.txt", nullptr, "c1%C2%85.txt"},
      {"dir./name. .", nullptr, "dir%2E/name%2E%20%2E"},
      {"con.txt/aux/COM1.a/lpt9/conin$/CONSOLE", nullptr,
       "%63on.txt/%61ux/%43OM1.a/%6Cpt9/%63onin$/CONSOLE"},
      {"/a//./b/", nullptr, "a/b"},
      {"../x", nullptr, "%2E%2E/x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(portableName(c.name, c.codePage), c.portable) << escapeName(c.name, true);
    EXPECT_TRUE(isUtf8Text(c.portable));
    EXPECT_TRUE(c.portable.empty() || isPatchFilePath("gameFiles/" + c.portable)) << c.portable;
  }
  EXPECT_EQ(foldedCase("Text/\xC3\x89T\xC3\xA9/\xD0\x96\xCE\xA3.TXT"),
            "text/\xC3\xA9t\xC3\xA9/\xD0\xB6\xCF\x83.txt");
}

}  // namespace
