// A patch to share: repack --export writes what the journal's runs changed,
// and a plain run beside its manifest applies each entry only where the
// game's copy is the version the patch was made for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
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
  EXPECT_THAT(readme, HasSubstr("2. Double-click repack.exe there, or repack-apply.bat "
                                "(repack.exe does not come with this patch"));
  const struct {
    const char* file;
    const char* runs;
  } batches[] = {{"repack-apply.bat", "repack.exe \"00000000.cfsi\""},
                 {"repack-undo.bat", "repack.exe --undo \"00000000.cfsi\""},
                 {"repack-restore.bat", "repack.exe --restore \"00000000.cfsi\""}};
  for (const auto& b : batches) {
    EXPECT_EQ(readFile(std::string("../patch/") + b.file),
              std::string("@echo off\r\ncd /d \"%~dp0\"\r\n") + b.runs + "\r\npause\r\n");
  }
  // An archive of another name: the batch file is the one to double-click.
  const std::string other = patchReadme(
      {.archiveName = "data.cfsi", .length = 9, .title = "", .program = "", .names = {}});
  EXPECT_THAT(other, HasSubstr("2. Double-click repack-apply.bat there: it runs repack.exe on "
                               "data.cfsi ("));
  EXPECT_THAT(other, Not(HasSubstr("Double-click repack.exe")));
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

// A file cut short on its way and one with a changed byte: each refused
// alone, the others applied.
TEST_F(ShareTest, DataDamagedInTransitIsRefusedAlone) {
  writeFile(kArchive, game());
  copyIn("../patch");
  writeFile("gameFiles/text/help.txt", "Appuyez sur");
  writeFile("gameFiles/text/menu.txt", "Jouex");
  CapturedRepack run = runRepackKept();
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("repack: error: repack-patch.txt: 2 entries not applied, damaged "
                                 "in transit (the size or fingerprint of their files is not the "
                                 "manifest's): get the patch again: text/help.txt, "
                                 "text/menu.txt\n"));
  EXPECT_EQ(run.report.patch.damaged, 2);
  EXPECT_EQ(run.report.patch.applied, 1);
  EXPECT_EQ(dataOf(kArchive, "text/intro.txt"), "Bienvenue");
  EXPECT_EQ(dataOf(kArchive, "text/help.txt"), "Press F1");
  EXPECT_EQ(dataOf(kArchive, "text/menu.txt"), "Start");
}

// unpack --list beside a patch says what a run would do with each record
// it lists: never "replaced" for one that the run leaves as it is.
TEST_F(ShareTest, TheListingBesideAPatchShowsWhatARunWouldDo) {
  fixture::Files other = kGame;
  other[0].second = "WELCOME";  // intro.txt: another version
  other.erase(other.begin() + 2);  // no menu.txt
  writeFile(kArchive, game(other));
  copyIn("../patch");
  writeFile("gameFiles/text/help.txt", "Appuyez sur F2");  // damaged
  // The fourth and fifth fields of each line, by name.
  auto words = [](const std::string& out) {
    std::map<std::string, std::string> by;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> f;
      std::istringstream fields(line);
      for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
      f.resize(5);
      by[f[0]] = f[3] + "|" + f[4];
    }
    return by;
  };
  using Words = std::map<std::string, std::string>;
  CapturedRun listed = runList();
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(words(listed.out), (Words{{"text/intro.txt", "other version|"},
                                      {"text/help.txt", "damaged|"},
                                      {"text/credits.txt", "|"}}));
  EXPECT_THAT(listed.err, HasSubstr("unpack: warning: repack-patch.txt lists 1 entry not in this "
                                    "version of the game, which a run cannot apply: "
                                    "text/menu.txt\n"));
  fs::remove("gameFiles/text/help.txt");
  EXPECT_EQ(words(runList().out)["text/help.txt"], "missing|");
  // Beside a manifest it cannot use, a run does nothing at all.
  const std::string manifest = readFile("repack-patch.txt");
  writeFile("repack-patch.txt", manifest.substr(0, manifest.size() - 3));
  listed = runList();
  EXPECT_EQ(words(listed.out), (Words{{"text/intro.txt", "|"},
                                      {"text/help.txt", "|"},
                                      {"text/credits.txt", "|"}}));
  EXPECT_THAT(listed.err, HasSubstr("; a run of repack would apply nothing\n"));
  writeFile("repack-patch.txt", manifest);
  // As the run judges them: the same version replaces all three.
  writeFile(kArchive, game());
  fs::copy_file("../patch/gameFiles/text/help.txt", "gameFiles/text/help.txt");
  EXPECT_EQ(words(runList().out), (Words{{"text/intro.txt", "replaced|"},
                                         {"text/help.txt", "replaced|"},
                                         {"text/menu.txt", "replaced|"},
                                         {"text/credits.txt", "|"}}));
  ASSERT_EQ(runRepack().status, 0);
  EXPECT_EQ(words(runList().out), (Words{{"text/intro.txt", "unchanged|modded"},
                                         {"text/help.txt", "unchanged|modded"},
                                         {"text/menu.txt", "unchanged|modded"},
                                         {"text/credits.txt", "|"}}));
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
  // menu.txt's line again, as the first of several records of its name.
  const size_t menu = manifest.rfind("entry\t", manifest.find("\ttext/menu.txt\n"));
  std::string oneOfSeveral = manifest.substr(menu, manifest.find('\n', menu) + 1 - menu);
  oneOfSeveral.replace(0, 8, "entry\t1\t");
  oneOfSeveral = manifest.substr(0, manifest.rfind("end ")) + oneOfSeveral + "end 4\n";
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
       "its line 4 holds a fingerprint that is not 32 lowercase hex digits (get the patch again)"},
      {"a fingerprint that is not hex", std::string(manifest).replace(fingerprint, 1, "g"),
       "its line 4 holds a fingerprint that is not 32 lowercase hex digits"},
      {"a file path that climbs out", replaced("\tgameFiles/text/menu.txt\t", "\tgameFiles/../m\t"),
       "its line 6 holds a file path that does not stay inside the patch's gameFiles/ folder"},
      {"an absolute file path", replaced("\tgameFiles/text/menu.txt\t", "\t/etc/passwd\t"),
       "its line 6 holds a file path that does not stay inside"},
      {"a record listed twice", replaced("\ttext/menu.txt\n", "\ttext/intro.txt\n"),
       "it lists the record text/intro.txt twice (the patch was changed after export: get it "
       "again)"},
      {"a name listed as one record and as one of several", oneOfSeveral,
       "it lists text/menu.txt both as the only record of its name and as one of several"},
      {"an end line that counts wrong", replaced("end 3", "end 2"),
       "its line 7 counts 2 entries, and 3 lines list one"},
      {"new data of 0 bytes", replaced("\t5\t" + fingerprintOf("Jouer", 5).hex(), "\t0\t" + fingerprintOf("Jouer", 5).hex()),
       "its line 6 gives its entry no data: a run never empties an entry"},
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

// The data of every record called name in the archive at path, in index
// order.
std::vector<std::string> dataOfEach(const std::string& path, const std::string& name) {
  Archive archive(faults::fileSystem());
  EXPECT_TRUE(fixture::openAndLoad(archive, path, File::Access::Read).ok());
  std::vector<std::string> found;
  for (const IndexEntry& e : archive.entries()) {
    if (archive.nameOf(e) != name) continue;
    std::string bytes(e.size, '\0');
    size_t got = 0;
    EXPECT_TRUE(archive.read(archive.dataPosition(e), bytes.data(), bytes.size(), &got).ok());
    found.push_back(bytes.substr(0, got));
  }
  return found;
}

// A translator's patch, made in folder from an archive of files under
// text/ and the files the translation changes: exported to folder/patch.
void makePatch(const std::string& folder, const fixture::Files& files,
               const fixture::Files& made) {
  fs::create_directories(folder);
  const fs::path back = fs::current_path();
  fs::current_path(folder);
  writeFile(kArchive, game(files));
  for (const auto& [name, bytes] : made) writeFile("gameFiles/text/" + name, bytes);
  ASSERT_EQ(runRepack().status, 0);
  CapturedRun exported = runExport("patch");
  ASSERT_EQ(exported.status, 0) << exported.err;
  fs::current_path(back);
}

// An index that holds a name more than once: each record is listed with
// its occurrence, one data file feeds records with the same new data, and
// a record the patch does not list is never touched, although the data
// file has its name.
TEST(SharedPatch, AnIndexThatNamesAnEntryTwiceIsPatchedPerRecord) {
  fixture::ScratchDir dir;
  const fixture::Files twice = {{"menu.txt", "Start"}, {"intro.txt", "Hi"}, {"menu.txt", "Begin"}};
  makePatch("t", twice, {{"menu.txt", "Jouer"}});
  Manifest manifest;
  ASSERT_TRUE(parseManifest(readFile("t/patch/repack-patch.txt"), &manifest).ok());
  ASSERT_EQ(manifest.entries.size(), 2u);
  EXPECT_EQ(manifest.entries[0].occurrence, 1);
  EXPECT_EQ(manifest.entries[1].occurrence, 2);
  EXPECT_EQ(manifest.entries[0].original, fingerprintOf("Start", 5));
  EXPECT_EQ(manifest.entries[1].original, fingerprintOf("Begin", 5));
  EXPECT_EQ(manifest.entries[1].file, "gameFiles/text/menu.txt");

  const struct {
    const char* what;
    fixture::Files player;
    std::vector<std::string> after;
    int status;
  } cases[] = {
      {"the version it was made for", twice, {"Jouer", "Jouer"}, 0},
      // A later version names it a third time: that record is not the
      // patch's.
      {"a version with a third record",
       {{"menu.txt", "Start"}, {"intro.txt", "Hi"}, {"menu.txt", "Begin"}, {"menu.txt", "More"}},
       {"Jouer", "Jouer", "More"},
       0},
      // The records in another order: each found by its original.
      {"the records swapped",
       {{"menu.txt", "Begin"}, {"intro.txt", "Hi"}, {"menu.txt", "Start"}},
       {"Jouer", "Jouer"},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all("p");
    fs::create_directory("p");
    fs::current_path("p");
    writeFile(kArchive, game(c.player));
    copyIn("../t/patch");
    CapturedRepack run = runRepackKept();
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.report.patch.applied, 2);
    EXPECT_EQ(dataOfEach(kArchive, "text/menu.txt"), c.after);
    EXPECT_TRUE(run.of(RunEvent::FeedsTwoEntries).empty()) << run.err;
    fs::current_path("..");
  }
}

// A line takes one record: where the player's version holds a name more
// often than the translator's did, the other records are not the patch's;
// where it holds it less often, the line left over is named with its
// occurrence.
TEST(SharedPatch, AVersionThatHoldsANameMoreOrLessOften) {
  fixture::ScratchDir dir;
  makePatch("once", {{"menu.txt", "Start"}, {"intro.txt", "Hi"}}, {{"menu.txt", "Jouer"}});
  makePatch("twice", {{"menu.txt", "Start"}, {"menu.txt", "Begin"}},
            {{"menu.txt", "Jouer"}});
  fs::create_directory("p");
  fs::current_path("p");
  writeFile(kArchive, game({{"menu.txt", "Start"}, {"intro.txt", "Hi"}, {"menu.txt", "Start"}}));
  copyIn("../once/patch");
  CapturedRepack run = runRepackKept();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.report.patch.listed, 1);
  EXPECT_EQ(run.report.patch.applied, 1);
  EXPECT_EQ(dataOfEach(kArchive, "text/menu.txt"), (std::vector<std::string>{"Jouer", "Start"}));

  fs::current_path("..");
  fs::create_directory("q");
  fs::current_path("q");
  writeFile(kArchive, game({{"menu.txt", "Begin"}, {"intro.txt", "Hi"}}));
  copyIn("../twice/patch");
  run = runRepackKept();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.report.patch.applied, 1);
  EXPECT_EQ(run.report.patch.notInGame, 1);
  EXPECT_THAT(run.err, HasSubstr("1 entry not in this version of the game, so there is nothing "
                                 "to apply: text/menu.txt (record 1 of the name)\n"));
  EXPECT_EQ(dataOf(kArchive, "text/menu.txt"), "Jouer");
}

// Where no record of the name holds what a line was made for, the line
// takes the record at its occurrence: a patch that changed the second of
// two records changes the second, forced.
TEST(SharedPatch, ALineThatFitsNoRecordTakesTheOneAtItsOccurrence) {
  fixture::ScratchDir dir;
  // The first record holds the file's bytes already: only the second is
  // the patch's.
  makePatch("t", {{"menu.txt", "Start"}, {"menu.txt", "Begin"}}, {{"menu.txt", "Start"}});
  Manifest manifest;
  ASSERT_TRUE(parseManifest(readFile("t/patch/repack-patch.txt"), &manifest).ok());
  ASSERT_EQ(manifest.entries.size(), 1u);
  EXPECT_EQ(manifest.entries[0].occurrence, 2);
  fs::create_directory("p");
  fs::current_path("p");
  writeFile(kArchive, game({{"menu.txt", "Start!"}, {"menu.txt", "Begin!"}}));
  copyIn("../t/patch");
  CapturedRepack run = runRepackKeptWith({.force = true});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(dataOfEach(kArchive, "text/menu.txt"), (std::vector<std::string>{"Start!", "Start"}));
}

// Two names of one file (text/x.txt and text//x.txt) with the same new
// data share one data file: the player is not warned that it feeds both,
// as the translator was.
TEST(SharedPatch, RecordsThatShareADataFileAreNoWarning) {
  fixture::ScratchDir dir;
  makePatch("t", {{"x.txt", "a"}, {"/x.txt", "b"}}, {{"x.txt", "X"}});
  fs::create_directory("p");
  fs::current_path("p");
  writeFile(kArchive, game({{"x.txt", "a"}, {"/x.txt", "b"}}));
  copyIn("../t/patch");
  CapturedRepack run = runRepackKept();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.report.patch.applied, 2);
  EXPECT_EQ(dataOf(kArchive, "text//x.txt"), "X");
  EXPECT_TRUE(run.of(RunEvent::FeedsTwoEntries).empty()) << run.err;
}

// A patch of many entries has its data files checked several at a time:
// each is judged as it is alone.
TEST(SharedPatch, ManyDataFilesAreCheckedEachAlone) {
  fixture::ScratchDir dir;
  fixture::Files files, made;
  for (int i = 0; i < 100; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    files.push_back({name, "original " + std::to_string(i)});
    made.push_back({name, "translated " + std::to_string(i)});
  }
  makePatch("t", files, made);
  fs::create_directory("p");
  fs::current_path("p");
  writeFile(kArchive, game(files));
  copyIn("../t/patch");
  writeFile("gameFiles/text/f7.txt", "translated 8");  // damaged
  fs::remove("gameFiles/text/f70.txt");
  CapturedRepack run = runRepackKept();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.report.patch.applied, 98);
  EXPECT_EQ(run.report.patch.damaged, 1);
  EXPECT_EQ(run.report.patch.missing, 1);
  EXPECT_EQ(run.report.counts.added, 98);
  for (int i = 0; i < 100; ++i) {
    const bool left = i == 7 || i == 70;
    EXPECT_EQ(dataOf(kArchive, "text/f" + std::to_string(i) + ".txt"),
              (left ? "original " : "translated ") + std::to_string(i));
  }
  ASSERT_EQ(run.of(RunEvent::PatchDamaged).size(), 1u);
  EXPECT_THAT(run.of(RunEvent::PatchDamaged)[0].names, ElementsAre("text/f7.txt"));
}

// Names that differ in case only are two files on Linux and one on
// Windows: the patch keeps their data apart on every system.
TEST(SharedPatch, NamesThatDifferInCaseOnlyHaveTwoDataFiles) {
#ifdef _WIN32
  GTEST_SKIP() << "on Windows one file under gameFiles/ feeds both entries";
#endif
  fixture::ScratchDir dir;
  const fixture::Files files = {{"A.txt", "upper"}, {"a.txt", "lower"}};
  makePatch("t", files, {{"A.txt", "UPPER"}, {"a.txt", "LOWER"}});
  Manifest manifest;
  ASSERT_TRUE(parseManifest(readFile("t/patch/repack-patch.txt"), &manifest).ok());
  ASSERT_EQ(manifest.entries.size(), 2u);
  EXPECT_EQ(manifest.entries[0].file, "gameFiles/text/A.txt");
  EXPECT_EQ(manifest.entries[1].file, "gameFiles/%2/text/a.txt");
  EXPECT_EQ(readFile("t/patch/gameFiles/%2/text/a.txt"), "LOWER");
  fs::create_directory("p");
  fs::current_path("p");
  writeFile(kArchive, game(files));
  copyIn("../t/patch");
  CapturedRepack run = runRepackKept();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(dataOf(kArchive, "text/A.txt"), "UPPER");
  EXPECT_EQ(dataOf(kArchive, "text/a.txt"), "LOWER");
  // The folder %2 holds no file that no entry names.
  EXPECT_TRUE(run.of(RunEvent::Unnamed).empty()) << run.err;
}

// Between two versions of the game, in both directions: every listed
// record is judged alone; --force applies another version, and cannot
// apply an entry the version does not have.
TEST(SharedPatch, PatchesApplyPerEntryBetweenVersions) {
  fixture::ScratchDir dir;
  const fixture::Files v10 = {{"intro.txt", "Welcome"}, {"help.txt", "Press F1"},
                              {"menu.txt", "Start"}, {"credits.txt", "Team"}};
  // The update changed intro.txt, removed menu.txt and added extra.txt.
  const fixture::Files v11 = {{"intro.txt", "Welcome back"}, {"help.txt", "Press F1"},
                              {"credits.txt", "Team"}, {"extra.txt", "New"}};
  makePatch("from10", v10, {{"intro.txt", "Bienvenue"}, {"help.txt", "Aide"}, {"menu.txt", "Jouer"}});
  makePatch("from11", v11, {{"intro.txt", "Re-bonjour"}, {"help.txt", "Aide"}, {"extra.txt", "Neuf"}});
  const struct {
    const char* what;
    const char* patch;
    fixture::Files player;
    bool force;
    PatchCounts counts;
    fixture::Files after;
  } cases[] = {
      {"1.0's patch on 1.1", "from10", v11, false,
       {.listed = 3, .applied = 1, .otherVersion = 1, .notInGame = 1},
       {{"intro.txt", "Welcome back"}, {"help.txt", "Aide"}, {"extra.txt", "New"}}},
      {"1.0's patch on 1.1, forced", "from10", v11, true,
       {.listed = 3, .applied = 2, .notInGame = 1},
       {{"intro.txt", "Bienvenue"}, {"help.txt", "Aide"}, {"extra.txt", "New"}}},
      {"1.1's patch on 1.0", "from11", v10, false,
       {.listed = 3, .applied = 1, .otherVersion = 1, .notInGame = 1},
       {{"intro.txt", "Welcome"}, {"help.txt", "Aide"}, {"menu.txt", "Start"}}},
      {"1.1's patch on 1.0, forced", "from11", v10, true,
       {.listed = 3, .applied = 2, .notInGame = 1},
       {{"intro.txt", "Re-bonjour"}, {"help.txt", "Aide"}, {"menu.txt", "Start"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all("p");
    fs::create_directory("p");
    fs::current_path("p");
    writeFile(kArchive, game(c.player));
    copyIn(fs::path("..") / c.patch / "patch");
    CapturedRepack run = runRepackKeptWith({.force = c.force});
    EXPECT_EQ(run.status, 1) << run.err;  // something listed was not applied
    const PatchCounts& got = run.report.patch;
    EXPECT_EQ(got.listed, c.counts.listed);
    EXPECT_EQ(got.applied, c.counts.applied);
    EXPECT_EQ(got.otherVersion, c.counts.otherVersion);
    EXPECT_EQ(got.notInGame, c.counts.notInGame);
    for (const auto& [name, bytes] : c.after) EXPECT_EQ(dataOf(kArchive, "text/" + name), bytes);
    EXPECT_EQ(run.of(RunEvent::PatchNotInGame).size(), 1u);
    EXPECT_EQ(run.of(RunEvent::PatchMadeFor).size(), 1u) << run.err;
    EXPECT_EQ(run.of(RunEvent::PatchOtherVersion).size(), c.force ? 0u : 1u);
    EXPECT_EQ(dataOf(kArchive, "text/credits.txt"), "Team");  // never listed
    // Run again: the note gives the player's archive as it was before any
    // run, not as the first run left it.
    run = runRepackKeptWith({.force = c.force});
    ASSERT_EQ(run.of(RunEvent::PatchMadeFor).size(), 1u);
    EXPECT_EQ(run.of(RunEvent::PatchMadeFor)[0].total,
              static_cast<int64_t>(game(c.player).size()));
    fs::current_path("..");
  }
}

TEST(Manifest, ReadsBackWhatItWrote) {
  Manifest manifest;
  manifest.source = {.length = 123456, .index = {7, 8}, .codePage = 932, .title = "v1.1 (EU) "};
  manifest.entries = {
      {"text/a.txt", 0, {1, 2}, 3, {4, 5}, 6, "gameFiles/text/a.txt"},
      {"text/\xC3\xA9t\xC3\xA9.txt", 0, {1, 2}, 3, {4, 5}, 6, "gameFiles/text/\xC3\xA9t\xC3\xA9.txt"},
      {std::string("odd\\name\x01\t\xE9 ", 12), 2, {~0ull, 0}, 0, {0, ~0ull}, 2000000000,
       "gameFiles/%2/odd%5Cname%01%09%E9%20"},
  };
  const std::string text = encodeManifest(manifest);
  // No UTF-8: every byte beyond ASCII escaped, so that an editor keeps it.
  EXPECT_THAT(text, HasSubstr("\todd\\x5Cname\\x01\\x09\\xE9\\x20\n"));
  EXPECT_TRUE(isUtf8Text(text));
  EXPECT_THAT(text, HasSubstr("\ntitle\tv1.1 (EU)\\x20\n"));
  EXPECT_THAT(text, HasSubstr("\ttext/\xC3\xA9t\xC3\xA9.txt\n"));  // UTF-8 as it is
  Manifest back;
  ASSERT_TRUE(parseManifest(text, &back).ok());
  EXPECT_EQ(back.version, 2);
  EXPECT_EQ(back.source, manifest.source);
  EXPECT_EQ(back.entries, manifest.entries);
  // One read without an archive line (an editor's) is written without it.
  manifest.source = {};
  ASSERT_TRUE(parseManifest(encodeManifest(manifest), &back).ok());
  EXPECT_EQ(back.source, manifest.source);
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
      if (bytes == "\x81") return "\xC2\x81";  // as Windows reads an unused byte of 1252
      if (bytes == "\xA0") return "\xEF\xA3\xB0";  // U+F8F0, as Windows reads 932's 0xA0
      if (bytes == "\x91") return "\xE3\x83\xBB";  // its default character, for a lone lead
      return "\xEF\xBF\xBD";
    }
    int number() const override { return 932; }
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
      {"\x81\xE9.txt", &codePage, "%81\xC3\xA9.txt"},        // or reads as a C1 control
      {"\xA0\xE9.txt", &codePage, "%A0\xC3\xA9.txt"},        // or as a private character
      {"\x91x.txt", &codePage, "%91x.txt"},  // a lead byte without its second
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
