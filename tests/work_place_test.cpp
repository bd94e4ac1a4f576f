// Where the programs work when a player drops a folder or an archive on
// them or double-clicks them, the closing list of a run and its log.
#include "archive/work_place.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/console.h"
#include "archive/default_archive.h"
#include "archive/process.h"
#include "archive/recap.h"
#include "archive/run_messages.h"
#include "archive/unpack_messages.h"
#include "tests/fixture.h"

using fixture::readFile;
using fixture::ScratchDir;
using fixture::writeFile;

namespace {

#ifdef _WIN32
constexpr char kSep = '\\';
#else
constexpr char kSep = '/';
#endif

std::string here() {
  std::string path;
  EXPECT_TRUE(workingFolder(&path).ok());
  return path;
}

std::string in(const std::string& folder, const std::string& name) {
  return folder + kSep + name;
}

TEST(FolderArgument, CmdsTrailingQuoteIsDroppedOnlyWhereCmdQuotes) {
  const struct {
    const char* given;
    bool cmdQuoting;
    const char* taken;
  } kRows[] = {
      {"out dir\"", true, "out dir"},    // "out dir\" in cmd
      {"out dir\"", false, "out dir\""},  // a name may end in a quote elsewhere
      {"out dir", true, "out dir"},
      {"\"", true, "\""},  // a quote alone is no folder without it
      {"", true, ""},
  };
  for (const auto& r : kRows) {
    EXPECT_EQ(folderArgument(r.given, r.cmdQuoting), r.taken) << r.given << " " << r.cmdQuoting;
  }
}

TEST(PathsOfFolders, FolderPartAndJoin) {
  EXPECT_EQ(folderOfPath("a.cfsi"), "");
  EXPECT_EQ(folderOfPath("game/a.cfsi"), "game");
  EXPECT_EQ(folderOfPath("/a.cfsi"), "/");
  EXPECT_EQ(folderOfPath("/g//a.cfsi"), "/g");
  EXPECT_EQ(pathIn("/g", "x"), std::string("/g") + kSep + "x");
  EXPECT_EQ(pathIn("/", "x"), "/x");
  EXPECT_EQ(pathIn("", "x"), "x");
#ifdef _WIN32
  EXPECT_EQ(folderOfPath("C:\\Jeux\\a.cfsi"), "C:\\Jeux");
  EXPECT_EQ(folderOfPath("C:\\a.cfsi"), "C:\\");
#endif
}

class PlaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    where.here = here();
    where.programFolder = in(where.here, "bin");
    std::filesystem::create_directories("bin");
  }
  WorkPlace placed(const std::string* argument, bool applies = true) {
    WorkPlace place;
    EXPECT_TRUE(placeRun(argument, applies, where, systemFileSystem(), &place).ok());
    return place;
  }
  ScratchDir dir;
  Whereabouts where;
};

// A dropped folder applies the gameFiles/ it is or holds, to the archive
// of the working folder, else of the program's.
TEST_F(PlaceTest, ADroppedFolderIsWhatToApply) {
  writeFile("mods/mine/gameFiles/a.txt", "x");
  const std::string mod = in(in(where.here, "mods"), "mine");
  for (bool inHere : {true, false}) {
    std::filesystem::remove(kDefaultArchive);
    std::filesystem::remove("bin/00000000.cfsi");
    writeFile(inHere ? std::string(kDefaultArchive) : std::string("bin/00000000.cfsi"), "a");
    const std::string archive = in(inHere ? where.here : where.programFolder, kDefaultArchive);
    for (const std::string& dropped :
         std::vector<std::string>{"mods/mine", "mods/mine/", "mods/mine/gameFiles", mod}) {
      const WorkPlace place = placed(&dropped);
      EXPECT_TRUE(place.found()) << dropped;
      EXPECT_EQ(place.folder, mod) << dropped;
      EXPECT_EQ(place.archive, archive) << dropped;
    }
  }
  // Neither has one: both folders are named.
  std::filesystem::remove("bin/00000000.cfsi");
  const std::string dropped = "mods/mine";
  const WorkPlace place = placed(&dropped);
  EXPECT_FALSE(place.found());
  EXPECT_EQ(place.lookedIn, (std::vector<std::string>{where.here, where.programFolder}));
}

// A folder that neither is nor holds gameFiles/ is the archive as typed
// (its open says it is none), as is any folder for --undo and --restore.
TEST_F(PlaceTest, OtherFoldersStayTheArchive) {
  writeFile(kDefaultArchive, "a");
  writeFile("mods/mine/gameFiles/a.txt", "x");
  writeFile("other/b.txt", "x");
  for (const auto& [argument, applies] :
       {std::pair<std::string, bool>{"other", true}, {"mods/mine", false}}) {
    const WorkPlace place = placed(&argument, applies);
    EXPECT_EQ(place.archive, argument);
    EXPECT_EQ(place.folder, "");
    EXPECT_TRUE(place.found());
  }
}

// An archive in another folder applies the gameFiles/ beside it, where the
// working folder has none; with one, the working folder's, as always.
TEST_F(PlaceTest, AnArchiveByPathUsesTheGameFilesBesideIt) {
  writeFile("game/00000000.cfsi", "a");
  writeFile("game/gameFiles/a.txt", "x");
  const std::string typed = "game/00000000.cfsi";
  WorkPlace place = placed(&typed);
  EXPECT_EQ(place.folder, in(where.here, "game"));
  EXPECT_EQ(place.archive, in(in(where.here, "game"), kDefaultArchive));
  writeFile("gameFiles/b.txt", "x");
  place = placed(&typed);
  EXPECT_EQ(place.folder, "");
  EXPECT_EQ(place.archive, typed);
}

TEST_F(PlaceTest, NoArchiveNamesTheWorkingFolder) {
  WorkPlace place = placed(nullptr);
  EXPECT_EQ(place.lookedIn, std::vector<std::string>{where.here});
  writeFile(kDefaultArchive, "a");
  place = placed(nullptr);
  EXPECT_TRUE(place.found());
  EXPECT_EQ(place.archive, kDefaultArchive);  // as it always was
  EXPECT_EQ(place.folder, "");
}

// unpack extracts beside an archive given in another folder.
TEST_F(PlaceTest, UnpackExtractsBesideTheArchive) {
  const struct {
    const char* archive;
    std::string extractTo;
  } kRows[] = {
      {"game/00000000.cfsi", in(in(where.here, "game"), "extracted")},
      {"00000000.cfsi", "extracted"},
  };
  for (const auto& r : kRows) {
    WorkPlace place;
    std::string extractTo;
    const std::string archive = r.archive;
    ASSERT_TRUE(placeUnpack(&archive, where, systemFileSystem(), &place, &extractTo).ok());
    EXPECT_EQ(extractTo, r.extractTo) << r.archive;
    EXPECT_EQ(place.archive, archive);
  }
}

// The log of a double-clicked run: beside the archive, everything printed,
// in place of an earlier log.
TEST(RunLog, HoldsEverythingPrintedBesideTheArchive) {
  ScratchDir dir;
  std::string log;
  ASSERT_TRUE(logBeside("game/00000000.cfsi", "repack", &log).ok());
  EXPECT_EQ(log, in(in(here(), "game"), "repack.log"));
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  ASSERT_TRUE(out != nullptr && err != nullptr);
  Console console(out, err, "repack");
  console.line("before");  // not kept: keepCopy comes after
  console.keepCopy();
  console.line("Add files");
  console.error("gameFiles/a: not a regular file");
  console.status("1 of 2 MiB");
  console.clearStatus();
  console.note("repack: 0 added");
  std::fclose(out);
  std::fclose(err);
  const std::string printed =
      "Add files\nrepack: error: gameFiles/a: not a regular file\nrepack: 0 added\n";
  EXPECT_EQ(console.log(), printed);
  std::filesystem::create_directories("game");
  writeFile("game/repack.log", std::string(500, 'o'));  // a longer earlier log
  ASSERT_TRUE(writeLog(systemFileSystem(), log, console.log()).ok());
  EXPECT_EQ(readFile("game/repack.log"), printed);
}

// A listener that keeps the outcomes.
template <typename Outcome>
struct Kept : Listener<Outcome> {
  void heard(const Outcome& o) override { told.push_back(o); }
  std::vector<Outcome> told;
};

// The closing list names each file that failed or was skipped again, the
// first 20, then how many more and where they are.
TEST(ClosingList, NamesWhatFailedOrWasSkippedUpToAScreenful) {
  for (const size_t failures : {0u, 2u, 20u, 25u}) {
    Kept<RunOutcome> kept;
    Recapped<RunOutcome> recapped(kept);
    recapped.heard({.event = RunEvent::Adding, .severity = Severity::Progress, .path = "x"});
    recapped.heard({.event = RunEvent::NoGameFiles, .severity = Severity::Warning});
    for (size_t i = 0; i < failures; ++i) {
      recapped.heard({.event = i % 2 ? RunEvent::LeftUnchanged : RunEvent::NotAdded,
                      .severity = i % 2 ? Severity::Warning : Severity::Error,
                      .status = Status::IOError("gameFiles/f" + std::to_string(i) + ": bad"),
                      .subject = "gameFiles/f" + std::to_string(i)});
    }
    const size_t before = kept.told.size();
    recapped.close("/g/repack.log");
    std::vector<std::string> lines;
    for (size_t i = before; i < kept.told.size(); ++i) lines.push_back(textOf(kept.told[i]));
    if (failures == 0) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    const size_t shown = failures < kRecapShown ? failures : kRecapShown;
    ASSERT_EQ(lines.size(), 1 + shown + (failures > kRecapShown ? 1 : 0)) << failures;
    EXPECT_EQ(lines[0], "repack: " + std::to_string(failures) + " files failed or were skipped:");
    EXPECT_EQ(lines[1], "  gameFiles/f0: bad; gameFiles/f0 was not added");
    EXPECT_EQ(lines[2], "  gameFiles/f1: bad; the entry is left unchanged");
    if (failures > kRecapShown) {
      EXPECT_EQ(lines.back(), "  and 5 more, named above and in /g/repack.log");
    }
  }
}

// unpack's list: the entries not written and the names skipped, not the
// ones extracted, found whole or kept.
TEST(ClosingList, UnpackNamesFailuresAndSkippedNames) {
  Kept<UnpackOutcome> kept;
  Recapped<UnpackOutcome> recapped(kept);
  auto told = [&](UnpackEvent event, Severity severity, const std::string& subject) {
    UnpackOutcome o;
    o.event = event;
    o.severity = severity;
    o.subject = subject;
    recapped.heard(o);
  };
  told(UnpackEvent::Extracted, Severity::Progress, "out/a");
  told(UnpackEvent::FoundWhole, Severity::Progress, "out/b");
  told(UnpackEvent::Kept, Severity::Warning, "out/c");
  told(UnpackEvent::PastEnd, Severity::Error, "out/d");
  told(UnpackEvent::NameSkipped, Severity::Warning, "e?");
  recapped.close("");
  ASSERT_EQ(recapped.kept().size(), 0u);
  std::vector<UnpackEvent> events;
  for (const UnpackOutcome& o : kept.told) events.push_back(o.event);
  ASSERT_EQ(events.size(), 8u);
  EXPECT_EQ(events[5], UnpackEvent::Recap);
  EXPECT_EQ(kept.told[5].count, 2);
  EXPECT_EQ(kept.told[6].why, textOf(kept.told[3]));
  EXPECT_EQ(kept.told[7].why, textOf(kept.told[4]));
}

}  // namespace
