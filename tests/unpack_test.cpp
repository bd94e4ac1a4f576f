// The built unpack, run in a scratch folder: listing, extraction, what it
// refuses, and the round trip through repack.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <tuple>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include "archive/archive.h"
#include "archive/file.h"
#include "archive/names.h"
#include "archive/process.h"
#include "tests/captured_run.h"
#include "tests/fault.h"
#include "tests/fixture.h"
#include "tests/run_program.h"

using fixture::readFile;
using fixture::ScratchDir;
using fixture::writeFile;

namespace fs = std::filesystem;

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAreArray;

namespace {

using Told = UnpackRun::Told;
using Event = UnpackEvent;
using Code = Status::Code;
using Action = EntryDecision::Action;

// A listed entry's fields, as its line in the listing has them.
struct Line {
  std::string name;
  int64_t size;
  int64_t position;
  Action action;
  bool modded;
  bool operator==(const Line&) const = default;
  friend void PrintTo(const Line& l, std::ostream* os) {
    *os << "{" << l.name << ", " << l.size << ", " << l.position << ", action "
        << static_cast<int>(l.action) << (l.modded ? ", modded}" : "}");
  }
};

std::vector<Line> listedIn(const CapturedRun& run) {
  std::vector<Line> listed;
  for (const UnpackOutcome& o : run.unpack.outcomes) {
    if (o.event == Event::Listed)
      listed.push_back({o.subject, o.size, o.position, o.action, o.modded});
  }
  return listed;
}

const std::string kUnpack = UNPACK_PATH;
const std::string kRepack = REPACK_PATH;

// Temporary files that a run left anywhere under dir.
int leftovers(const fs::path& dir) {
  int n = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.path().filename().string().rfind(".unpack-", 0) == 0) ++n;
  }
  return n;
}

class UnpackTest : public ::testing::Test {
 protected:
  ProgramRun unpack(const std::vector<std::string>& args) {
    return runProgram(kUnpack, args, dir.path().string());
  }
  ProgramRun repack(const std::vector<std::string>& args = {}) {
    return runProgram(kRepack, args, dir.path().string());
  }

  void makeArchive(const fixture::Files& files) {
    writeFile("00000000.cfsi", fixture::packed(files));
  }

  ScratchDir dir;
};

TEST_F(UnpackTest, ListShowsEveryEntry) {
  std::string big(40, 'b');
  // dirName "data/" holds a.txt and a name with a control byte and a
  // backslash; an unsafe name is listed but never "replaced".
  writeFile("00000000.cfsi", fixture::archive({{"data/", {{"a.txt", 0, 5}, {"c\x01\\d", 1, 40}}},
                                               {"", {{"../x", 4, 3}}}},
                                              "alpha" + std::string(11, '\0') + big));
  writeFile("gameFiles/data/a.txt", "new");
  writeFile("x", "outside");  // what gameFiles/../x would name
  ProgramRun r = unpack({"--list"});
  EXPECT_EQ(r.status, 0) << r.err;
// The index is 1 + 7 + 11 + 14 + 1 + 13 + 2 = 49 bytes: data from 64.
#ifdef _WIN32
  const std::string control = "blocked";  // no Windows name may hold a control byte
#else
  const std::string control = "";
#endif
  EXPECT_EQ(r.out,
            lines({"data/a.txt\t5\t64\treplaced\t\t", "data/c\\x01\\x5Cd\t40\t80\t" + control + "\t\t",
                   "../x\t3\t128\tblocked\t\t"}));
  EXPECT_EQ(r.err, "");
}

TEST_F(UnpackTest, ExtractsEveryEntryIntoItsFolders) {
  std::string big(3 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 / 7);
  makeArchive({{"text/hello.txt", "Hello"}, {"deep/er/big.bin", big}, {"empty", ""}});
  ProgramRun r = unpack({});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, lines({"extracting extracted/text/hello.txt",
                          "extracting extracted/deep/er/big.bin", "extracting extracted/empty"}));
  EXPECT_EQ(readFile("extracted/text/hello.txt"), "Hello");
  EXPECT_SAME_BYTES(readFile("extracted/deep/er/big.bin"), big);
  EXPECT_TRUE(fs::exists("extracted/empty"));
  EXPECT_EQ(fs::file_size("extracted/empty"), 0u);
  EXPECT_EQ(leftovers("extracted"), 0);

  // Into a folder of one's choice, from an archive named on the command line.
  fs::rename("00000000.cfsi", "game.cfsi");
  r = unpack({"game.cfsi", "mine"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile("mine/text/hello.txt"), "Hello");
}

TEST_F(UnpackTest, RefusesWhatItMustNotWrite) {
  makeArchive({{"ok.txt", "fine"},
               {"../climb.txt", "out"},  // would land beside extracted/
               {"a/../../climb2.txt", "out"},
               {"in-the-way.txt", "new"},
               {"dup.txt", "first"},
               {"dup.txt", "first"},  // same data
               {"dup.txt", "other"},  // different data
               {"last.txt", "end"}});
  // A record whose data runs past the end of the archive.
  std::string bytes = readFile("00000000.cfsi");
  writeFile("00000000.cfsi", bytes.substr(0, bytes.size() - 16 + 2));
  writeFile("extracted/in-the-way.txt", "mine");

  CapturedRun r = runExtract("extracted");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(readFile("extracted/ok.txt"), "fine");
  EXPECT_FALSE(fs::exists("climb.txt"));
  EXPECT_FALSE(fs::exists("climb2.txt"));
  EXPECT_EQ(readFile("extracted/in-the-way.txt"), "mine");
  EXPECT_EQ(readFile("extracted/dup.txt"), "first");
  EXPECT_FALSE(fs::exists("extracted/last.txt"));
  EXPECT_EQ(leftovers("extracted"), 0);
  // Only the files written are announced; the user's file is kept, and
  // only the entry that could not be written fails.
  EXPECT_THAT(
      r.unpack.told(),
      ElementsAre(Told{Event::Extracted, Severity::Progress, Code::Ok, "extracted/ok.txt"},
                  Told{Event::NameSkipped, Severity::Warning, Code::Ok, "../climb.txt"},
                  Told{Event::NameSkipped, Severity::Warning, Code::Ok, "a/../../climb2.txt"},
                  Told{Event::Kept, Severity::Warning, Code::Ok, "extracted/in-the-way.txt"},
                  Told{Event::Extracted, Severity::Progress, Code::Ok, "extracted/dup.txt"},
                  Told{Event::SamePath, Severity::Warning, Code::Ok, "extracted/dup.txt"},
                  Told{Event::SamePath, Severity::Warning, Code::Ok, "extracted/dup.txt"},
                  Told{Event::PastEnd, Severity::Error, Code::Corrupt, "extracted/last.txt"},
                  Told{Event::Summary, Severity::Note, Code::Ok, "extracted"}));
  EXPECT_TRUE(r.unpack.outcomes[5].sameData);
  EXPECT_FALSE(r.unpack.outcomes[6].sameData);
  const UnpackOutcome& pastEnd = r.unpack.outcomes[7];
  EXPECT_EQ(std::tuple(pastEnd.size, pastEnd.position, pastEnd.length), std::tuple(3, 272, 274));
  EXPECT_EQ(
      r.unpack.extraction.counts,
      (ExtractionCounts{.extracted = 2, .alreadyThere = 0, .kept = 1, .failed = 1, .skipped = 2}));
}

// Regression: a folder named with a trailing separator doubled it in every
// line ("extracted//a.txt").
TEST_F(UnpackTest, FolderWithATrailingSeparatorIsShownOnce) {
  makeArchive({{"a.txt", "alpha"}});
  ProgramRun r = unpack({"00000000.cfsi", "out/"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, lines({"extracting out/a.txt"}));
  EXPECT_EQ(readFile("out/a.txt"), "alpha");
}

TEST_F(UnpackTest, RoundTripThroughRepack) {
  makeArchive({{"a.txt", "alpha"}, {"b.bin", std::string(100, 'b')}, {"c.txt", "gamma"}});
  ASSERT_EQ(unpack({}).status, 0);
  // One original edited, one unchanged, become replacements.
  writeFile("gameFiles/a.txt", "ALPHA");
  writeFile("gameFiles/b.bin", readFile("extracted/b.bin"));
  ProgramRun r = repack();
  ASSERT_EQ(r.status, 0) << r.err;
  r = unpack({"--list"});
  // The index ends at 47, the data area starts at 48 and ends at 192,
  // where the edited file goes; the unchanged one is not appended again.
  EXPECT_EQ(r.out, lines({"a.txt\t5\t192\tunchanged\tmodded\tgameFiles", "b.bin\t100\t64\tunchanged\t\t",
                          "c.txt\t5\t176\t\t\t"}));
  ASSERT_EQ(unpack({"00000000.cfsi", "again"}).status, 0);
  EXPECT_EQ(readFile("again/a.txt"), "ALPHA");
  for (const char* name : {"b.bin", "c.txt"}) {
    EXPECT_EQ(readFile(fs::path("again") / name), readFile(fs::path("extracted") / name)) << name;
  }
}

TEST_F(UnpackTest, ReadersAndWritersKeepEachOtherOut) {
  makeArchive({{"a.txt", "alpha"}});
  writeFile("gameFiles/a.txt", "new");
  {
    Archive writer(faults::fileSystem());  // as a repack run holds it
    ASSERT_TRUE(writer.open("00000000.cfsi", File::Access::Write).ok());
    for (const CapturedRun& r : {runList(), runExtract("extracted")}) {
      EXPECT_EQ(r.status, 1);
      EXPECT_THAT(r.unpack.told(),
                  ElementsAre(Told{Event::NotRead, Severity::Error, Code::Busy, "00000000.cfsi"}));
    }
  }
  File reader;  // as an unpack run holds it
  ASSERT_TRUE(reader.openArchive(faults::fileSystem(), "00000000.cfsi", File::Access::Read).ok());
  EXPECT_EQ(unpack({"--list"}).status, 0);  // readers share
  ProgramRun r = repack();
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("in use by another program"));
}

// Regression: on Windows a run shared reading, so it wrote the archive
// while the game held it open with fopen(path, "rb"), which lets others
// read and write. A run now shares nothing and is refused while any program
// holds the archive; unpack shares reading and lists beside that reader.
// On Linux a reader that takes no lock is not seen, as before.
TEST_F(UnpackTest, TheGameReadingTheArchiveKeepsARunOut) {
  makeArchive({{"a.txt", "alpha"}});
  writeFile("gameFiles/a.txt", "new");
  const std::string before = readFile("00000000.cfsi");
  std::FILE* game = std::fopen("00000000.cfsi", "rb");
  ASSERT_NE(game, nullptr);
  ProgramRun listed = unpack({"--list"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, lines({"a.txt\t5\t32\treplaced\t\t"}));
  ProgramRun r = repack();
#ifdef _WIN32
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, lines({"Impossible d'ouvrir le fichier", "Add files"}));
  EXPECT_THAT(r.err, HasSubstr("00000000.cfsi: cannot open: the archive is in use by another "
                               "program (the game, or another tool that has it open): close "
                               "that program first, then run this again"));
  EXPECT_SAME_BYTES(readFile("00000000.cfsi"), before);
#else
  EXPECT_EQ(r.status, 0) << r.err;
#endif
  std::fclose(game);
  r = repack();
#ifdef _WIN32
  EXPECT_EQ(r.status, 0) << r.err;  // the game closed it
#endif
  EXPECT_EQ(unpack({"--list"}).out, lines({"a.txt\t3\t48\tunchanged\tmodded\tgameFiles"}));
}

TEST_F(UnpackTest, DamagedOrMissingArchive) {
  makeArchive({{"a.txt", "alpha"}});
  writeFile("00000000.cfsi", readFile("00000000.cfsi").substr(0, 6));
  writeFile("x", "");
  // Each command stops at the archive it cannot read, and says why.
  const struct {
    std::function<CapturedRun(const std::string& archive)> command;
    const char* archive;
    Code code;
  } unread[] = {
      {[](const std::string& a) { return runList(a); }, "00000000.cfsi", Code::Corrupt},
      {[](const std::string& a) { return runExtract("extracted", a); }, "00000000.cfsi",
       Code::Corrupt},
      {[](const std::string& a) { return runCheck(a); }, "00000000.cfsi", Code::Corrupt},
      {[](const std::string& a) { return runList(a); }, "missing.cfsi", Code::NotFound},
      {[](const std::string& a) { return runExtract("extracted", a); }, "missing.cfsi",
       Code::NotFound},
      {[](const std::string& a) { return runCheck(a); }, "missing.cfsi", Code::NotFound},
  };
  for (const auto& c : unread) {
    CapturedRun r = c.command(c.archive);
    EXPECT_EQ(r.status, 1) << c.archive;
    EXPECT_THAT(r.unpack.told(),
                ElementsAre(Told{Event::NotRead, Severity::Error, c.code, c.archive}));
  }
  // The program, with what its command line asks.
  const struct {
    std::vector<std::string> args;
    int status;
    const char* message;
  } cases[] = {
      {{"--list"}, 1, "unpack: error: 00000000.cfsi: damaged index: the archive ends at byte 6"},
      {{"missing.cfsi"}, 1, "unpack: error: missing.cfsi: cannot open: "},
      // Usage errors exit 2: an option is one wherever it stands.
      {{"--bogus"}, 2, "unpack: error: unknown option --bogus"},
      {{"a", "b", "c"}, 2, "unpack: error: too many arguments"},
      {{"00000000.cfsi", "--lsit"}, 2, "unpack: error: unknown option --lsit"},
      {{"--list", "--check"}, 2, "unpack: error: --list and --check cannot be given together"},
      {{"--include="}, 2, "unpack: error: --include needs a pattern"},
      // -- ends the options: what follows is the archive.
      {{"--", "missing.cfsi"}, 1, "unpack: error: missing.cfsi: cannot open: "},
  };
  for (const auto& c : cases) {
    ProgramRun r = unpack(c.args);
    EXPECT_EQ(r.status, c.status) << c.message;
    EXPECT_THAT(r.err, HasSubstr(c.message));
  }
  EXPECT_FALSE(fs::exists("extracted/a.txt"));
  EXPECT_FALSE(fs::exists("--lsit"));

  ProgramRun help = unpack({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, HasSubstr("usage: unpack --list [--include GLOB]... [archive]"));
  // Its example quoted as the system's own shell takes it.
#ifdef _WIN32
  EXPECT_THAT(help.out, HasSubstr("--include \"text/**\""));
#else
  EXPECT_THAT(help.out, HasSubstr("--include 'text/**'"));
#endif
}

// An archive whose last run was cut short is shown as it is now, with a
// word that the next run of repack finishes it.
TEST_F(UnpackTest, UnfinishedRunIsWarnedAbout) {
  makeArchive({{"a.txt", "alpha"}, {"b.txt", "bravo"}});
  const std::string before = readFile("00000000.cfsi");
  writeFile("gameFiles/a.txt", "ALPHA");
  writeFile("gameFiles/b.txt", "BRAVO");
  ASSERT_EQ(repack().status, 0);
  // As if the run had been cut short after its first field: b's fields are
  // its old ones again.
  std::string now = readFile("00000000.cfsi");
  const size_t bFields = 1 + 2 + (1 + 5 + 8) + 1 + 5;
  now.replace(bFields, 8, before.substr(bFields, 8));
  writeFile("00000000.cfsi", now);

  CapturedRun list = runList();
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_THAT(list.unpack.told(Event::RunCutShort),
              ElementsAre(Told{Event::RunCutShort, Severity::Warning, Code::Ok, "00000000.cfsi"}));
  EXPECT_EQ(list.unpack.the(Event::RunCutShort).why,
            "a run was cut short while it pointed its entries at their new data");
  EXPECT_THAT(listedIn(list), ElementsAre(Line{"a.txt", 5, 80, Action::Unchanged, true},
                                          Line{"b.txt", 5, 64, Action::Replace, false}));
  EXPECT_EQ(readFile("00000000.cfsi"), now);  // unpack never writes

  // The next run finishes it.
  std::filesystem::remove_all("gameFiles");
  ProgramRun r = repack();
  EXPECT_THAT(r.err, HasSubstr("it is finished now"));
  r = unpack({"--list"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, lines({"a.txt\t5\t80\t\tmodded\tgameFiles", "b.txt\t5\t96\t\tmodded\tgameFiles"}));
}

// The fourth field is the decision repack makes for the entry now, the
// fifth what the journal says of its fields.
TEST_F(UnpackTest, ListSaysWhatRepackWouldDo) {
  makeArchive({{"same.txt", "same"},
               {"other.txt", "old"},
               {"empty.txt", "e"},
               {"folder", "f"},
               {"absent.txt", "a"},
               {"../unsafe", "u"},
               {"modded.txt", "m"}});
  writeFile("gameFiles/modded.txt", "new mod");
  ASSERT_EQ(repack().status, 0);
  std::filesystem::remove("gameFiles/modded.txt");  // applied, and taken out
  writeFile("gameFiles/same.txt", "same");
  writeFile("gameFiles/other.txt", "new");
  writeFile("gameFiles/empty.txt", "");
  std::filesystem::create_directories("gameFiles/folder");
  ProgramRun r = unpack({"--list"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The index ends at 1 + 2 + 7 * 9 + 8 + 9 + 9 + 6 + 10 + 9 + 10 + 2 = 129.
  EXPECT_EQ(r.out,
            lines({"same.txt\t4\t144\tunchanged\t\t", "other.txt\t3\t160\treplaced\t\t",
                   "empty.txt\t1\t176\t\t\t", "folder\t1\t192\tblocked\t\t", "absent.txt\t1\t208\t\t\t",
                   "../unsafe\t1\t224\tblocked\t\t", "modded.txt\t7\t256\t\tmodded\tgameFiles"}));
  // What repack then does: the same decision.
  r = repack();
  EXPECT_THAT(r.err, HasSubstr("repack: 1 added (3 bytes), 1 unchanged, 0 failed"));
  EXPECT_THAT(r.err, HasSubstr("gameFiles/folder: not a regular file"));
  EXPECT_THAT(r.err, HasSubstr("skipped the entry \"../unsafe\""));
}

// Extracting again into the folder of an earlier extraction, whose files
// the user edited: the edits are kept, and that is no failure.
TEST_F(UnpackTest, ExtractingAgainKeepsEditedFiles) {
  makeArchive({{"text/a.txt", "alpha"}, {"text/b.txt", "beta"}, {"c.bin", "gamma"}});
  ASSERT_EQ(unpack({}).status, 0);
  writeFile("extracted/text/b.txt", "my translation");
  fs::remove("extracted/c.bin");
  CapturedRun r = runExtract("extracted");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile("extracted/text/b.txt"), "my translation");
  EXPECT_EQ(readFile("extracted/c.bin"), "gamma");
  EXPECT_THAT(r.unpack.told(Event::Kept),
              ElementsAre(Told{Event::Kept, Severity::Warning, Code::Ok, "extracted/text/b.txt"}));
  EXPECT_EQ(r.unpack.subjectsOf(Event::FoundWhole),
            std::vector<std::string>{"extracted/text/a.txt"});
  EXPECT_EQ(r.unpack.subjectsOf(Event::Extracted), std::vector<std::string>{"extracted/c.bin"});
  EXPECT_EQ(r.unpack.extraction.counts,
            (ExtractionCounts{.extracted = 1, .alreadyThere = 1, .kept = 1}));
  EXPECT_EQ(r.unpack.the(Event::Summary).counts, r.unpack.extraction.counts);
}

// A modded archive still holds the originals: --originals extracts each
// entry as it was before the first recorded run, the others as they are.
TEST_F(UnpackTest, OriginalsOfAModdedArchive) {
  makeArchive({{"text/a.txt", "alpha"}, {"text/b.txt", "beta"}, {"c.bin", "gamma"}});
  writeFile("gameFiles/text/a.txt", "first translation");
  ASSERT_EQ(repack().status, 0);
  writeFile("gameFiles/text/a.txt", "second translation");  // a second run over the first
  writeFile("gameFiles/c.bin", "GAMMA");
  ASSERT_EQ(repack().status, 0);
  ProgramRun r = unpack({"--originals", "00000000.cfsi", "originals"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile("originals/text/a.txt"), "alpha");
  EXPECT_EQ(readFile("originals/text/b.txt"), "beta");
  EXPECT_EQ(readFile("originals/c.bin"), "gamma");
  r = unpack({"--originals", "--include", "text/*", "00000000.cfsi", "some"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile("some/text/a.txt"), "alpha");
  EXPECT_FALSE(fs::exists("some/c.bin"));
  // Plain unpack extracts what the entries hold now.
  ASSERT_EQ(unpack({}).status, 0);
  EXPECT_EQ(readFile("extracted/text/a.txt"), "second translation");

  // Without a journal that describes the archive, nothing tells the
  // originals: an error, and nothing extracted.
  const struct {
    const char* what;
    std::function<void()> arrange;
    Told refusal;
  } refused[] = {
      {"no journal",
       [] { fs::remove("00000000.cfsi.journal"); },
       {Event::NoJournal, Severity::Error, Code::NoJournal, "00000000.cfsi"}},
      {"a stale journal",
       [] {
         writeFile("00000000.cfsi", fixture::packed({{"text/a.txt", "updated"}}));
         writeFile("00000000.cfsi.journal", readFile("journal.kept"));
       },
       {Event::JournalUntrusted, Severity::Error, Code::UntrustedJournal, "00000000.cfsi.journal"}},
  };
  fs::copy_file("00000000.cfsi.journal", "journal.kept");
  for (const auto& c : refused) {
    c.arrange();
    CapturedRun refusal = runExtract(std::string("refused-") + c.what, kArchive, {}, true);
    EXPECT_EQ(refusal.status, 1) << c.what;
    EXPECT_THAT(refusal.unpack.told(), ElementsAre(c.refusal)) << c.what;
    EXPECT_EQ(refusal.unpack.extraction.counts, ExtractionCounts{}) << c.what;
    EXPECT_FALSE(fs::exists(std::string("refused-") + c.what)) << c.what;
  }
}

// After a game update replaced the archive, the journal no longer
// describes it: no entry is "modded", and one warning says why.
TEST_F(UnpackTest, ListAfterAnUpdateShowsNothingModded) {
  makeArchive({{"a.txt", "alpha"}, {"b.txt", "beta"}});
  writeFile("gameFiles/a.txt", "mine");
  ASSERT_EQ(repack().status, 0);
  ASSERT_THAT(listedIn(runList()), ElementsAre(Line{"a.txt", 4, 80, Action::Unchanged, true},
                                               Line{"b.txt", 4, 64, Action::None, false}));
  // The update: new data for both, one entry more, the journal left as it was.
  makeArchive({{"a.txt", "ALPHA!"}, {"b.txt", "beta"}, {"c.txt", "new"}});
  ProgramRun r = unpack({"--list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, lines({"a.txt\t6\t48\treplaced\t\t", "b.txt\t4\t64\t\t\t", "c.txt\t3\t80\t\t\t"}));
  CapturedRun list = runList();
  EXPECT_THAT(list.unpack.told(Event::NothingShownModded),
              ElementsAre(Told{Event::NothingShownModded, Severity::Warning, Code::Ok,
                               "00000000.cfsi.journal"}));
  EXPECT_EQ(list.out, "a.txt\t6\t48\treplaced\t\t\nb.txt\t4\t64\t\t\t\nc.txt\t3\t80\t\t\t\n");
}

#ifdef _WIN32
// Names that Windows reads as something else (a device, a name without its
// trailing dot or space) are skipped with a warning that says so: never
// written, never looked up, whatever the length of the path.
TEST_F(UnpackTest, NamesWindowsRewritesAreSkipped) {
  const std::string deep = std::string(120, 'd') + "/" + std::string(120, 'e') + "/";
  const std::string device = " is a name Windows reserves for a device";
  const std::vector<std::pair<std::string, std::string>> rewritten = {
      {"CON", "\"CON\"" + device},
      {"aux.txt", "\"aux.txt\"" + device},
      {"sub/NUL", "\"NUL\"" + device},
      {"COM1", "\"COM1\"" + device},
      {"con .txt", "\"con .txt\"" + device},
      {deep + "lpt9.log", "\"lpt9.log\"" + device},  // on a path of more than 240 bytes
      {"dsp /x.txt", "Windows drops the dot or space that \"dsp \" ends in"},
      {"end.", "Windows drops the dot or space that \"end.\" ends in"},
  };
  fixture::Files files = {{"ok.txt", "fine"}, {"console.txt", "not a device"}};
  for (const auto& [name, why] : rewritten) files.push_back({name, "x"});
  makeArchive(files);
  writeFile("gameFiles/ok.txt", "new");
  CapturedRun r = runExtract("out");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile("out/ok.txt"), "fine");
  EXPECT_EQ(readFile("out/console.txt"), "not a device");
  EXPECT_EQ(r.unpack.extraction.counts, (ExtractionCounts{.extracted = 2, .skipped = 8}));
  std::vector<std::string> skipped;
  for (const auto& [name, why] : rewritten) skipped.push_back(escapeName(name, true));
  EXPECT_THAT(r.unpack.subjectsOf(Event::NameSkipped), UnorderedElementsAreArray(skipped));
  ProgramRun list = unpack({"--list"});
  EXPECT_EQ(list.status, 0) << list.err;
  ProgramRun run = repack();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, lines({"Add files", "adding gameFiles/ok.txt"}));
  for (const auto& [name, why] : rewritten) {
    const std::string shown = "skipped the entry \"" + escapeName(name, true) + "\": ";
    EXPECT_THAT(run.err, HasSubstr(shown + why)) << name;
    // Its line in the listing: blocked.
    const std::string line = escapeName(name, true) + "\t1\t";
    const size_t at = list.out.find(line);
    ASSERT_NE(at, std::string::npos) << name;
    EXPECT_EQ(list.out.compare(list.out.find('\t', at + line.size()), 9, "\tblocked\t"), 0) << name;
  }
}
#endif

TEST_F(UnpackTest, IncludeTakesEntriesByPattern) {
  makeArchive({{"text/a.txt", "a"}, {"text/sub/b.txt", "b"}, {"img/c.png", "c"}, {"d.txt", "d"}});
  ProgramRun r = unpack({"--list", "--include", "text/**", "--include=*.txt"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            lines({"text/a.txt\t1\t80\t\t\t", "text/sub/b.txt\t1\t96\t\t\t", "d.txt\t1\t128\t\t\t"}));
  CapturedRun some = runExtract("extracted", kArchive, {"**/*.txt", "*.wav"});
  EXPECT_EQ(some.status, 0) << some.err;
  EXPECT_THAT(some.unpack.subjectsOf(Event::Extracted),
              ElementsAre("extracted/text/a.txt", "extracted/text/sub/b.txt", "extracted/d.txt"));
  EXPECT_THAT(some.unpack.told(Event::PatternUnmatched),
              ElementsAre(Told{Event::PatternUnmatched, Severity::Warning, Code::Ok, "*.wav"}));
  EXPECT_FALSE(fs::exists("extracted/img"));
}

// Regression: a reader that closed the pipe early made the listing an
// error.
TEST_F(UnpackTest, ListingIntoAClosedPipeEndsQuietly) {
  makeArchive({{"a.txt", "a"}});
  ProgramRun r = runProgram(kUnpack, {"--list"}, dir.path().string(), Stdout::BrokenPipe);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Extraction keeps the rule: its lines are its report.
  r = runProgram(kUnpack, {}, dir.path().string(), Stdout::BrokenPipe);
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("cannot write to standard output"));
}

TEST_F(UnpackTest, CheckReportsWhatTheArchiveHolds) {
  makeArchive({{"a.txt", "alpha"}, {"b.txt", "bravo"}, {"c.txt", "gamma"}});
  ProgramRun r = unpack({"--check"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, lines({"entries: 3", "pointing outside the archive: 0",
                          "sharing their data with another entry: 0", "data area: 48 bytes",
                          "not covered by any entry: 0 bytes", "journal: none"}));

  // Two runs over a.txt: its first and second new data are dead weight
  // after a third, and the original's too.
  for (const char* text : {"one", "two!", "three"}) {
    writeFile("gameFiles/a.txt", text);
    ASSERT_EQ(repack().status, 0);
  }
  r = unpack({"--check"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            lines({"entries: 3", "pointing outside the archive: 0",
                   "sharing their data with another entry: 0", "data area: 96 bytes",
                   "not covered by any entry: 48 bytes", "journal: matches; 3 runs can be undone",
                   "originals that no longer match the journal: 0",
                   "given back by --restore and a fresh run: 32 bytes"}));

  // An entry past the end, and one sharing another's data.
  std::string bytes = fixture::archive({{"", {{"a", 0, 5}, {"b", 0, 5}, {"c", 9, 5}}}},
                                       "alpha" + std::string(11, '\0'));
  writeFile("00000000.cfsi", bytes);
  fs::remove("00000000.cfsi.journal");
  CapturedRun check = runCheck();
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.unpack.check.outside, 1);
  EXPECT_EQ(check.unpack.check.sharing, 2);
  EXPECT_THAT(check.unpack.told(Event::LiesOutside),
              ElementsAre(Told{Event::LiesOutside, Severity::Error, Code::Corrupt, "c"}));
  const UnpackOutcome outside = check.unpack.the(Event::LiesOutside);
  EXPECT_EQ(std::tuple(outside.size, outside.position, outside.length), std::tuple(5, 192, 64));
}

TEST_F(UnpackTest, CheckReadsTheJournal) {
  makeArchive({{"a.txt", "alpha"}, {"b.txt", "bravo"}});
  writeFile("gameFiles/a.txt", "ALPHA");
  writeFile("gameFiles/b.txt", "BRAVO");
  ASSERT_EQ(repack().status, 0);
  const std::string patched = readFile("00000000.cfsi");
  // Cut short after a's field: b's fields are the old ones again.
  std::string now = patched;
  const size_t bFields = 1 + 2 + (1 + 5 + 8) + 1 + 5;
  now.replace(bFields, 8,
              fixture::packed({{"a.txt", "alpha"}, {"b.txt", "bravo"}}).substr(bFields, 8));
  writeFile("00000000.cfsi", now);
  CapturedRun r = runCheck();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.unpack.check.journal,
            (JournalStep{JournalStep::Action::Proceed, JournalStep::Reason::CutShort}));
  EXPECT_EQ(r.unpack.the(Event::JournalUnfinished).why,
            "a run was cut short while it pointed its entries at their new data");
  // Replaced by the game's updater: the journal is of the version before,
  // which is no fault of the archive's.
  makeArchive({{"a.txt", "updated"}, {"b.txt", "updated"}});
  r = runCheck();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.unpack.check.journal,
            (JournalStep{JournalStep::Action::Done, JournalStep::Reason::Updated}));
  EXPECT_THAT(r.unpack.told(Event::JournalBeforeUpdate),
              ElementsAre(Told{Event::JournalBeforeUpdate, Severity::Progress, Code::Ok,
                               "00000000.cfsi"}));
  EXPECT_TRUE(r.unpack.told(Event::NoLongerMatches).empty());
  // The listing takes the same answer: nothing of the new archive is modded.
  r = runList();
  EXPECT_EQ(r.status, 0) << r.err;
  for (const Line& line : listedIn(r)) EXPECT_FALSE(line.modded) << line.name;
  EXPECT_THAT(r.unpack.told(Event::NothingShownModded),
              ElementsAre(Told{Event::NothingShownModded, Severity::Warning, Code::Ok,
                               "00000000.cfsi.journal"}));
  // A journal that cannot be read is named so, never taken as none.
  std::filesystem::remove("00000000.cfsi.journal");
  std::filesystem::create_directory("00000000.cfsi.journal");
  r = runCheck();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.unpack.check.journal,
            (JournalStep{JournalStep::Action::Refuse, JournalStep::Reason::Unreadable}));
  EXPECT_THAT(
      r.unpack.told(Event::JournalUnreadable),
      ElementsAre(Told{Event::JournalUnreadable, Severity::Progress, Code::Ok, "00000000.cfsi"}));
  EXPECT_THAT(r.unpack.told(Event::JournalCannotBeRead),
              ElementsAre(Told{Event::JournalCannotBeRead, Severity::Error, Code::UntrustedJournal,
                               "00000000.cfsi.journal"}));
}

// Regression: an empty folder argument (an unset shell variable) put every
// file at the root of the file system.
TEST_F(UnpackTest, EmptyFolderIsAUsageError) {
  // A name of its own, so that a file at the root would be this test's.
  std::string name = dir.path().filename().string() + "-root.txt";
  makeArchive({{name, "data"}});
  ProgramRun r = unpack({"00000000.cfsi", ""});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("unpack: error: the folder is an empty name"));
  EXPECT_THAT(r.err, HasSubstr("usage: unpack"));
  EXPECT_FALSE(fs::exists(fs::path("/") / name));
  EXPECT_FALSE(fs::exists("extracted"));
}

#ifndef _WIN32
// Regression: a link inside the target folder was followed and files were
// written through it, outside the folder.
TEST_F(UnpackTest, LinksInsideTheFolderAreNeverFollowed) {
  makeArchive({{"text/a.txt", "a"},
               {"text/sub/b.txt", "b"},
               {"other/c.txt", "c"},
               {"d.txt", "d"},
               {"e.txt", "e"}});
  fs::create_directories("elsewhere");
  fs::create_directories("out");
  fs::create_directory_symlink("../elsewhere", "out/text");  // a folder on the way
  fs::create_symlink("../elsewhere/d.txt", "out/d.txt");     // a dangling link as the file

  CapturedRun r = runExtract("out");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(fs::is_empty("elsewhere")) << "written outside the folder";
  // The run goes on with the other entries; the linked folder is told
  // once, at the end, with the number of its files not written.
  EXPECT_THAT(
      r.unpack.told(),
      ElementsAre(Told{Event::Extracted, Severity::Progress, Code::Ok, "out/other/c.txt"},
                  Told{Event::AlreadyThere, Severity::Error, Code::AlreadyExists, "out/d.txt"},
                  Told{Event::Extracted, Severity::Progress, Code::Ok, "out/e.txt"},
                  Told{Event::FolderUnusable, Severity::Error, Code::IOError, "out/text/a.txt"},
                  Told{Event::Summary, Severity::Note, Code::Ok, "out"}));
  for (const UnpackOutcome& o : r.unpack.outcomes) {
    if (o.event == Event::FolderUnusable) {
      EXPECT_EQ(o.count, 1) << "the other file of out/text";
    }
  }
  EXPECT_EQ(r.unpack.extraction.counts.failed, 3);
  EXPECT_EQ(readFile("out/other/c.txt"), "c");
  EXPECT_EQ(readFile("out/e.txt"), "e");
  EXPECT_EQ(leftovers("out"), 0);

  // The folder the user names may itself be a link: it is followed.
  fs::create_directory_symlink("elsewhere", "named");
  r = runExtract("named");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile("elsewhere/text/sub/b.txt"), "b");
}

// Regression: control bytes of a name reached the terminal raw, and a
// newline in a name broke the one-line-per-file output.
TEST_F(UnpackTest, ControlBytesInNamesAreEscaped) {
  makeArchive({{"red\x1b[31m\nline.txt", "r"}, {"win\\name.txt", "w"}});
  writeFile(fs::path("gameFiles") / "win\\name.txt", "new");
  ProgramRun r = unpack({});
  EXPECT_EQ(r.status, 0) << r.err;
  // On stdout a backslash stays as it is.
  EXPECT_EQ(r.out, lines({"extracting extracted/red\\x1B[31m\\x0Aline.txt",
                          "extracting extracted/win\\name.txt"}));
  EXPECT_EQ(readFile("extracted/red\x1b[31m\nline.txt"), "r");
  r = unpack({"--list"});
  // The index ends at 55: data from 64.
  EXPECT_EQ(r.out,
            lines({"red\\x1B[31m\\x0Aline.txt\t1\t64\t\t\t", "win\\x5Cname.txt\t1\t80\treplaced\t\t"}));
  // On stderr it is escaped too, so that "\x5C" reads back one way only.
  writeFile("extracted/win\\name.txt", "other");
  CapturedRun again = runExtract("extracted");
  EXPECT_THAT(
      again.unpack.told(Event::Kept),
      ElementsAre(Told{Event::Kept, Severity::Warning, Code::Ok, "extracted/win\\x5Cname.txt"}));
}
#endif

// Killed wherever it stands, a run leaves each file either whole under its
// real name or not there at all.
TEST_F(UnpackTest, KilledRunLeavesWholeFilesOnly) {
  std::string big(24 << 20, '\0');
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>(i >> 12);
  makeArchive({{"a.bin", big}, {"b.bin", big}, {"c.bin", big}, {"d.bin", big}});
  // How long a whole extraction takes here, so that the kills land inside
  // one wherever this machine stands.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(unpack({}).status, 0);
  const double whole =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  int cut = 0;
  for (double part : {0.2, 0.4, 0.6, 0.8}) {
    fs::remove_all("extracted");
    ProgramRun r = runAndKill(kUnpack, {}, dir.path().string(), std::max(1, int(whole * part)));
    if (r.status == 0) continue;  // it finished first: nothing was cut
    for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin"}) {
      fs::path path = fs::path("extracted") / name;
      if (fs::exists(path)) {
        EXPECT_EQ(fs::file_size(path), big.size()) << name << " after " << part << " of a run";
      }
    }
    ++cut;
  }
  EXPECT_GT(cut, 0) << "no kill landed inside a run of " << whole << " ms";
}

#ifndef _WIN32
// A run killed in the middle of a file leaves no partial file under its
// real name, and a rerun into the same folder finishes the extraction.
TEST_F(UnpackTest, KilledExtractionLeavesNoPartialFile) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "needs strace";
  std::string big(3 << 20, 'z');
  makeArchive({{"first.txt", "one"}, {"big.bin", big}});
  // The third write of the run is the middle of big.bin.
  ProgramRun r = runProgram(kUnpack, {}, dir.path().string(), Stdout::Captured,
                            {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e",
                             "inject=pwrite64:signal=KILL:when=3"});
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(readFile("extracted/first.txt"), "one");
  EXPECT_FALSE(fs::exists("extracted/big.bin"));
  EXPECT_EQ(leftovers("extracted"), 1);  // the temporary file of big.bin

  // A rerun finishes it: first.txt is done already, the temporary file
  // goes, big.bin is written whole.
  CapturedRun rerun = runExtract("extracted");
  EXPECT_EQ(rerun.status, 0) << rerun.err;
  EXPECT_SAME_BYTES(readFile("extracted/big.bin"), big);
  EXPECT_EQ(leftovers("extracted"), 0);
  EXPECT_THAT(rerun.unpack.told(Event::LeftoversRemoved),
              ElementsAre(Told{Event::LeftoversRemoved, Severity::Warning, Code::Ok, "extracted"}));
  EXPECT_EQ(rerun.unpack.the(Event::LeftoversRemoved).count, 1);
  EXPECT_EQ(rerun.unpack.extraction.counts, (ExtractionCounts{.extracted = 1, .alreadyThere = 1}));
}
#endif

// The name that a listing shows is the name the entry's file has: a file
// placed at it is the entry's replacement, and extraction writes it there.
// (On Windows index names are read in the system code page: a UTF-8 name
// shows as that reading, not as the UTF-8 text.)
// A pattern is matched against the name as the listing spells it (on
// Windows the code page read as the UTF-8 a command line brings), so the
// text copied from a listing takes its entry; on Windows a backslash in a
// pattern separates folders, as in a path.
TEST_F(UnpackTest, PatternsMatchTheListedSpelling) {
  makeArchive({{"map/d\xE9j\xE0.txt", "1252"}, {"map/other.txt", "x"}});
  ProgramRun r = unpack({"--list"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string listed = r.out.substr(0, r.out.find('\t'));  // the first entry's name
  ASSERT_NE(listed, "map/other.txt");
  std::vector<std::string> patterns = {listed, "map/d?j*"};
#ifdef _WIN32
  patterns.push_back("map\\d*");
#endif
  for (const std::string& pattern : patterns) {
    r = unpack({"--list", "--include", pattern});
    EXPECT_EQ(r.status, 0) << pattern << ": " << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\t')), listed) << pattern;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << pattern;
  }
}

TEST_F(UnpackTest, ListedNameIsTheFileName) {
  makeArchive({{"map/\xC3\x8Ele aux tr\xC3\xA9sors", "utf-8"}, {"map/d\xE9j\xE0.txt", "1252"}});
  auto listed = [&] {
    ProgramRun r = unpack({"--list"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::pair<std::string, std::string>> names;  // name, state
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> fields;
      std::istringstream split(line);
      for (std::string f; std::getline(split, f, '\t');) fields.push_back(f);
      fields.resize(4);
      names.emplace_back(fields[0], fields[3]);
    }
    return names;
  };
  // Where the listed text names a file (UTF-8 text on Windows, bytes here).
  auto path = [](const std::string& text) {
#ifdef _WIN32
    return fs::path(std::u8string(text.begin(), text.end()));
#else
    return fs::path(text);
#endif
  };
  const auto names = listed();
  ASSERT_EQ(names.size(), 2u);
  for (const auto& [name, state] : names) {
    EXPECT_EQ(state, "") << name;
    writeFile(fs::path("gameFiles") / path(name), "new");
  }
  for (const auto& [name, state] : listed()) EXPECT_EQ(state, "replaced") << name;

  fs::remove_all("gameFiles");
  CapturedRun r = runExtract("extracted");
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> written;
  for (const auto& [name, state] : names) {
    written.push_back("extracted/" + name);
    EXPECT_TRUE(fs::exists(fs::path("extracted") / path(name))) << name;
  }
  EXPECT_EQ(r.unpack.subjectsOf(Event::Extracted), written);
}

// A run removes only temporary files it can show a killed unpack left: the
// tool's marker, the id of a process that no longer runs, a file no one
// holds. A user's file, a running unpack's file and a folder stay.
TEST_F(UnpackTest, RemovesOnlyTemporaryFilesOfRunsThatEnded) {
  makeArchive({{"a.txt", "alpha"}});
  const std::string dead = ".unpack-tmp-c5f1e0-999999999-";  // no process has this id
  const struct {
    std::string name;
    bool folder;
    bool removed;
  } cases[] = {
      {dead + "1.tmp", false, true},
      {".unpack-my-notes.tmp", false, false},  // the user's own
      {".unpack-4242-1.tmp", false, false},    // no marker
      {dead + "x.tmp", false, false},          // not a count
      {dead + "2.tmp.bak", false, false},
      {".unpack-tmp-c5f1e0-" + std::to_string(processId()) + "-1.tmp", false, false},  // running
      {dead + "3.tmp", true, false},
  };
  for (const auto& c : cases) {
    if (c.folder) {
      fs::create_directories(fs::path("extracted") / c.name);
    } else {
      writeFile("extracted/" + c.name, "kept?");
    }
  }
#ifndef _WIN32
  // One that an unpack in another process space (whose id is not ours to
  // see) still writes: its lock keeps it.
  writeFile("extracted/" + dead + "4.tmp", "held");
  int held = open(("extracted/" + dead + "4.tmp").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
#endif
  CapturedRun r = runExtract("extracted");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile("extracted/a.txt"), "alpha");
  EXPECT_THAT(r.unpack.told(Event::LeftoversRemoved),
              ElementsAre(Told{Event::LeftoversRemoved, Severity::Warning, Code::Ok, "extracted"}));
  EXPECT_EQ(r.unpack.the(Event::LeftoversRemoved).count, 1);
  for (const auto& c : cases) {
    EXPECT_EQ(fs::exists(fs::path("extracted") / c.name), !c.removed) << c.name;
  }
#ifndef _WIN32
  EXPECT_TRUE(fs::exists("extracted/" + dead + "4.tmp"));
  close(held);
#endif
}

// An archive given in another folder is extracted beside it.
TEST_F(UnpackTest, AnArchiveInAnotherFolderIsExtractedBesideIt) {
  std::filesystem::create_directories("game");
  writeFile("game/00000000.cfsi", fixture::packed({{"data/a.txt", "alpha"}}));
  ProgramRun r = unpack({"game/00000000.cfsi"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile("game/extracted/data/a.txt"), "alpha");
  EXPECT_FALSE(std::filesystem::exists("extracted"));
}

// A folder that takes no file looked at no entry: no pattern is said to
// match none.
TEST_F(UnpackTest, AFolderThatTakesNoFileWarnsOfNoPattern) {
  makeArchive({{"data/a.txt", "alpha"}});
  writeFile("out", "a file where the folder would be");
  ProgramRun r = unpack({"--include", "data/**", "00000000.cfsi", "out"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_THAT(r.err, Not(HasSubstr("data/**"))) << r.err;
}

// The extraction's last lines name every entry not written again.
TEST_F(UnpackTest, TheLastLinesNameWhatFailed) {
  makeArchive({{"data/a.txt", "alpha"}, {"data/b.txt", "bravo"}, {"data/c.txt", "charlie"}});
  std::filesystem::create_directories("extracted/data/b.txt");  // a folder at its path
  ProgramRun r = unpack({});
  EXPECT_EQ(r.status, 1) << r.err;
  const size_t summary = r.err.find("unpack: 2 extracted");
  const size_t recap = r.err.find("unpack: 1 file failed or was skipped:" + kEol + "  ");
  ASSERT_NE(summary, std::string::npos) << r.err;
  ASSERT_NE(recap, std::string::npos) << r.err;
  EXPECT_LT(summary, recap);
  EXPECT_THAT(r.err.substr(recap), HasSubstr("b.txt"));
}

#ifdef _WIN32
// cmd hands "out dir\" over as out dir": it is the folder out dir.
TEST_F(UnpackTest, CmdsTrailingQuoteIsNoPartOfTheFolder) {
  makeArchive({{"data/a.txt", "alpha"}});
  ProgramRun r = unpack({"--include", "data/**", "00000000.cfsi", "out dir\""});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile("out dir/data/a.txt"), "alpha");
  EXPECT_THAT(r.err, Not(HasSubstr("data/**"))) << r.err;
}
#endif

}  // namespace
