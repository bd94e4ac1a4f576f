// The built repack, run in a scratch folder as a user runs it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "archive/archive.h"
#include "archive/file.h"
#include "tests/fault.h"
#include "tests/fixture.h"
#include "tests/run_program.h"
#include "tests/workload.h"

using fixture::readFile;
using fixture::ScratchDir;
using fixture::writeFile;

using ::testing::HasSubstr;

namespace {

const std::string kRepack = REPACK_PATH;

#ifdef _WIN32
#define EXE_SUFFIX ".exe"
#else
#define EXE_SUFFIX ""
#endif

class RepackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    original =
        fixture::archive({{"data/", {{"a.txt", 0, 2}, {"b.txt", 1, 2}}}}, std::string(32, 'o'));
    writeFile("00000000.cfsi", original);
  }

  ProgramRun run(const std::vector<std::string>& args, Stdout mode = Stdout::Captured,
                 const std::vector<std::string>& prefix = {}) {
    return runProgram(kRepack, args, dir.path().string(), mode, prefix);
  }

  // original with a.txt replaced by "new" (one sector after the old data).
  std::string repacked(const std::string& base) {
    std::string want = base;
    want.replace(1 + 7 + 6, 8, fixture::le32(2) + fixture::le32(3));
    return want + "new" + std::string(13, '\0');
  }

  ScratchDir dir;
  std::string original;
};

TEST_F(RepackTest, RepacksTheDefaultArchive) {
  writeFile("gameFiles/data/a.txt", "new");
  ProgramRun r = run({});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, lines({"Add files", "adding gameFiles/data/a.txt"}));
  EXPECT_EQ(
      r.err,
      "repack: 1 added (3 bytes), 0 unchanged, 0 failed, 0 skipped; the archive grew by 16 bytes" +
          kEol);
  EXPECT_SAME_BYTES(readFile("00000000.cfsi"), repacked(original));
}

// A patch exported by the program, and applied by it in another copy of
// the game: the player's archive is patched exactly as the modder's was.
TEST_F(RepackTest, ExportedPatchAppliesInAnotherGameFolder) {
  writeFile("gameFiles/data/a.txt", "new");
  ASSERT_EQ(run({}).status, 0);
  ProgramRun r = run({"--export", "patch"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile("patch/gameFiles/data/a.txt"), "new");
  r = run({"--export", "patch"});
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.err, HasSubstr("repack: error: patch is a folder that holds files already"));

  writeFile("player/00000000.cfsi", original);
  fixture::copyTree("patch", "player");
  r = runProgram(kRepack, {}, (dir.path() / "player").string(), Stdout::Captured);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_SAME_BYTES(readFile("player/00000000.cfsi"), repacked(original));
}

TEST_F(RepackTest, OnlyTheFirstArgumentCounts) {
  writeFile("other.cfsi", original);
  writeFile("gameFiles/data/a.txt", "new");
  ProgramRun r = run({"other.cfsi", "00000000.cfsi", "more"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("repack: warning: only the first argument names the archive; 2 "
                               "more arguments are ignored"));
  EXPECT_SAME_BYTES(readFile("other.cfsi"), repacked(original));
  EXPECT_SAME_BYTES(readFile("00000000.cfsi"), original);
}

TEST_F(RepackTest, Options) {
  writeFile("-odd.cfsi", original);
  writeFile("gameFiles/data/a.txt", "new");
  writeFile("gameFiles/stray.txt", "no entry names it");
  const struct {
    std::vector<std::string> args;
    int status;
    const char* out;  // in stdout
    const char* err;  // in stderr
  } cases[] = {
      {{"--help"}, 0, "usage: repack [archive]", ""},
      {{"-h"}, 0, "repack --undo [archive]", ""},
      {{"--version"}, 0, "repack " REPACK_VERSION, ""},
      {{"--bogus"}, 2, "", "repack: error: unknown option --bogus"},
      {{"00000000.cfsi", "-x"}, 2, "", "usage: repack [archive]"},  // wherever it stands
      {{"--undo", "--restore"}, 2, "", "--undo and --restore cannot be given together"},
      // The same mode twice is that mode: here, no journal to take back.
      {{"--undo", "--undo"}, 1, "", "there is no record of earlier runs"},
      {{"--", "-odd.cfsi"}, 0, "adding gameFiles/data/a.txt", ""},
      // The same run, comparing the file it just copied: unchanged.
      {{"--compare", "--", "-odd.cfsi"}, 0, "adding gameFiles/data/a.txt", "1 unchanged"},
      {{"--compare", "--undo"}, 2, "", "--compare and --undo cannot be given together"},
      // A flag goes with any mode: here the run leaves out a file no entry names.
      {{"--quiet-unnamed", "--compare", "--", "-odd.cfsi"}, 0, "", "1 unchanged"},
  };
  for (const auto& c : cases) {
    ProgramRun r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_THAT(r.out, HasSubstr(c.out)) << c.args[0];
    EXPECT_THAT(r.err, HasSubstr(c.err)) << c.args[0];
  }
  EXPECT_THAT(run({"--", "-odd.cfsi"}).err, HasSubstr("  gameFiles/stray.txt"));
  EXPECT_THAT(run({"--quiet-unnamed", "--", "-odd.cfsi"}).err,
              ::testing::Not(HasSubstr("named by no entry")));
  EXPECT_SAME_BYTES(readFile("-odd.cfsi"), repacked(original));
  EXPECT_SAME_BYTES(readFile("00000000.cfsi"), original);  // the refused ones touched nothing
}

TEST_F(RepackTest, ArchiveThatMayNotBeWritten) {
  std::filesystem::permissions("00000000.cfsi", std::filesystem::perms::owner_read |
                                                    std::filesystem::perms::group_read |
                                                    std::filesystem::perms::others_read);
  writeFile("gameFiles/data/a.txt", "new");
  std::vector<std::string> prefix;
#ifdef _WIN32
  const char* reason = "Access is denied";
  {
    File probe;
    if (probe.openArchive(faults::fileSystem(), "00000000.cfsi", File::Access::Write).ok()) {
      GTEST_SKIP() << "read-only files can be written here (Wine run as root)";
    }
  }
#else
  const char* reason = "Permission denied";
  if (geteuid() == 0) {
    // root may write anything: run as a user that may not.
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is needed as root";
    prefix = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all &
                                                 ~std::filesystem::perms::others_write &
                                                 ~std::filesystem::perms::group_write);
  }
#endif
  ProgramRun r = run({}, Stdout::Captured, prefix);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, lines({"Impossible d'ouvrir le fichier", "Add files"}));
  EXPECT_THAT(r.err, HasSubstr(std::string("cannot open: ") + reason));
  EXPECT_SAME_BYTES(readFile("00000000.cfsi"), original);
}

// Regression: a closed or broken stdout was not reported, or killed the run.
TEST_F(RepackTest, UnwritableStdoutStillRepacks) {
  for (Stdout mode : {Stdout::Closed, Stdout::BrokenPipe}) {
    writeFile("00000000.cfsi", original);
    writeFile("gameFiles/data/a.txt", "new");
    ProgramRun r = run({}, mode);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr("repack: error: cannot write to standard output"));
    EXPECT_SAME_BYTES(readFile("00000000.cfsi"), repacked(original));
  }
}

TEST_F(RepackTest, NotARegularFileIsWarnedAbout) {
  // A directory fails to open on Windows, a device opens: neither is read
  // (on Windows a device's name is not even looked up).
  writeFile("00000000.cfsi",
            fixture::archive({{"data/", {{"dir", 0, 1}, {"NUL", 0, 1}}}}, std::string(16, 'x')));
  std::string before = readFile("00000000.cfsi");
  std::filesystem::create_directories("gameFiles/data/dir");
#ifndef _WIN32
  std::filesystem::create_symlink("/dev/null", "gameFiles/data/NUL");
#endif
  ProgramRun r = run({});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("repack: warning: gameFiles/data/dir: not a regular file"));
#ifdef _WIN32
  EXPECT_EQ(r.out, lines({"Add files", "adding gameFiles/data/dir"}));
  EXPECT_THAT(r.err, HasSubstr("repack: warning: skipped the entry \"data/NUL\": \"NUL\" is a "
                               "name Windows reserves for a device"));
#else
  EXPECT_EQ(r.out, lines({"Add files", "adding gameFiles/data/dir", "adding gameFiles/data/NUL"}));
  EXPECT_THAT(r.err, HasSubstr("repack: warning: gameFiles/data/NUL: not a regular file"));
#endif
  EXPECT_SAME_BYTES(readFile("00000000.cfsi"), before);
}

#ifndef _WIN32
// Regression: a file-size limit killed the run with SIGXFSZ, leaving data
// appended and unrecorded.
TEST_F(RepackTest, FileSizeLimitFailsOneReplacementOnly) {
  if (access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "needs prlimit";
  writeFile("gameFiles/data/a.txt", std::string(8000, 'a'));  // past the limit
  writeFile("gameFiles/data/b.txt", "new");                   // fits
  // The limit holds for the captured stderr too: room enough for its lines.
  ProgramRun r = run({}, Stdout::Captured, {"/usr/bin/prlimit", "--fsize=4096"});
  EXPECT_EQ(r.status, 1) << "killed by a signal when -1: " << r.err;
  EXPECT_THAT(r.err,
              HasSubstr("repack: error: 00000000.cfsi: write failed: File too large; the entry for "
                        "gameFiles/data/a.txt is left unchanged"));
  std::string want = original;
  want.replace(1 + 7 + 14 + 6, 8, fixture::le32(2) + fixture::le32(3));
  EXPECT_SAME_BYTES(readFile("00000000.cfsi"), want + "new" + std::string(13, '\0'));
}
#endif

#ifndef _WIN32
// Regression: the program never told its console whether stderr was a
// terminal, so a long run never showed its progress.
TEST_F(RepackTest, LongRunShowsProgressOnATerminal) {
  if (access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "needs script for a terminal";
  // A sparse replacement past the 256 MiB threshold: it takes no room to make.
  writeFile("gameFiles/data/a.txt", "");
  std::filesystem::resize_file("gameFiles/data/a.txt", 300u << 20);
  // Under script, stdout and stderr are both the terminal it makes, and
  // script's own stdout carries what was shown there.
  ProgramRun r = run({}, Stdout::Captured, {"/usr/bin/script", "-qe", "/dev/null", "-c"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("\rrepack: ")) << "no status line on the terminal";
  EXPECT_THAT(r.out, HasSubstr(" of 300 MiB"));
  // Not a terminal: never.
  writeFile("00000000.cfsi", original);
  r = run({});
  EXPECT_EQ(r.err.find('\r'), std::string::npos);
}
#endif

TEST_F(RepackTest, ArchivePastFourGiB) {
  // A sparse archive: its length takes no room on the disk.
  const int64_t length = (int64_t{5} << 30) + 7;
  {
    File f;
    ASSERT_TRUE(f.openArchive(faults::fileSystem(), "00000000.cfsi", File::Access::Write).ok());
    ASSERT_TRUE(f.truncate(length).ok());
  }
  writeFile("gameFiles/data/b.txt", "far away");
  ProgramRun r = run({});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, lines({"Add files", "adding gameFiles/data/b.txt"}));

  File f;
  ASSERT_TRUE(f.openArchive(faults::fileSystem(), "00000000.cfsi", File::Access::Write).ok());
  const int64_t at = length + 9;  // the next sector boundary
  int64_t size = 0;
  ASSERT_TRUE(f.size(&size).ok());
  EXPECT_EQ(size, at + 16);
  char data[8];
  size_t got = 0;
  ASSERT_TRUE(f.readAt(at, data, 8, &got).ok());
  EXPECT_EQ(std::string(data, got), "far away");
  char fields[8];
  ASSERT_TRUE(f.readAt(1 + 7 + 6 + 8 + 6, fields, 8, &got).ok());
  EXPECT_EQ(std::string(fields, 8),
            fixture::le32(static_cast<uint32_t>((at - 48) / 16)) + fixture::le32(8));
}

// Paths from the command line arrive whole, whatever the system's code
// page, and paths past MAX_PATH work where the system allows them.
TEST_F(RepackTest, UnicodeAndLongPaths) {
  const std::string folder =
      "Jeux/\xD0\xA1\xD0\xBE\xD1\x85\xD1\x80\xD0\xB0\xD0\xBD\xD0\xB5\xD0\xBD"
      "\xD0\xB8\xD1\x8F/\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0";  // Сохранения/ゲーム
  std::string longFolder = "long";
  while (longFolder.size() < 300) longFolder += "/" + std::string(40, 'p');
  // An entry whose replacement path is past MAX_PATH too.
  const std::string dirName = std::string(200, 'd') + "/";
  const std::string fileName = std::string(120, 'f');
  const std::string bytes = fixture::archive(
      {{"data/", {{"a.txt", 0, 2}}}, {dirName, {{fileName, 1, 2}}}}, std::string(32, 'o'));
  for (const std::string& where : {folder, longFolder}) {
    const std::filesystem::path dirPath = std::filesystem::u8path(where);
    std::filesystem::create_directories(dirPath);
    writeFile(dirPath / "00000000.cfsi", bytes);
  }
  writeFile("gameFiles/data/a.txt", "new");
  writeFile(std::filesystem::path("gameFiles") / dirName / fileName, "far");
  for (const std::string& where : {folder, longFolder}) {
    const std::string archive = where + "/00000000.cfsi";
    ProgramRun r = run({archive});
    EXPECT_EQ(r.status, 0) << where.substr(0, 40) << ": " << r.err;
    EXPECT_THAT(r.err, HasSubstr("2 added (6 bytes)")) << r.err;
    std::filesystem::path archivePath = std::filesystem::u8path(archive);
    EXPECT_EQ(std::filesystem::file_size(archivePath), bytes.size() + 32);
    // The journal sits beside it, and takes the run back.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::u8path(archive + ".journal")));
    r = run({"--restore", archive});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_SAME_BYTES(readFile(archivePath), bytes);
  }
  // A message names the archive as given.
  ProgramRun r = run({folder + "/missing.cfsi"});
  EXPECT_THAT(r.err, HasSubstr(folder + "/missing.cfsi: cannot open"));
}

// Whatever the timing, two runs at once never both write: each applies
// everything or is refused as in use, and the archive stays sound.
TEST(Concurrency, TwoRunsAtOnceNeverCorruptTheArchive) {
  ScratchDir dir;
  workload::Workload w = workload::make();
  workload::writeAll(w, ".", "00000000.cfsi");
  int refused = 0;
  for (int round = 0; round < 20; ++round) {
    workload::writeArchive(w, "00000000.cfsi");
    std::vector<ProgramRun> runs = runTogether(kRepack, {}, dir.path().string(), 2);
    int succeeded = 0;
    for (const ProgramRun& r : runs) {
      if (r.status == 0) {
        ++succeeded;
        continue;
      }
      ++refused;
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_EQ(r.out, lines({"Impossible d'ouvrir le fichier", "Add files"}));
      EXPECT_THAT(r.err, HasSubstr("in use by another program"));
    }
    EXPECT_GE(succeeded, 1) << "round " << round;
    int applied = 0, wanted = 0;
    EXPECT_EQ(workload::check(w, "00000000.cfsi", &applied, &wanted), "") << "round " << round;
    EXPECT_EQ(applied, wanted);
  }
  std::printf("second runs refused as in use: %d of 20\n", refused);
}

// A player drops a mod's folder, or its gameFiles folder, on repack: that
// gameFiles/ is applied to the archive of the working folder.
TEST_F(RepackTest, ADroppedFolderIsApplied) {
  writeFile("mods/mine/gameFiles/data/a.txt", "new");
  for (const char* dropped : {"mods/mine", "mods/mine/gameFiles"}) {
    writeFile("00000000.cfsi", original);
    std::filesystem::remove("00000000.cfsi.journal");
    ProgramRun r = run({dropped});
    EXPECT_EQ(r.status, 0) << dropped << ": " << r.err;
    EXPECT_EQ(r.out, lines({"Add files", "adding gameFiles/data/a.txt"})) << dropped;
    EXPECT_THAT(r.err, HasSubstr("applying ")) << r.err;
    EXPECT_THAT(r.err, HasSubstr("mine")) << r.err;
    EXPECT_SAME_BYTES(readFile("00000000.cfsi"), repacked(original));
  }
}

// An archive in another folder applies the gameFiles/ beside it where the
// working folder has none.
TEST_F(RepackTest, AnArchiveInAnotherFolderUsesTheGameFilesBesideIt) {
  std::filesystem::remove("00000000.cfsi");
  writeFile("game/00000000.cfsi", original);
  writeFile("game/gameFiles/data/a.txt", "new");
  ProgramRun r = run({"game/00000000.cfsi"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_SAME_BYTES(readFile("game/00000000.cfsi"), repacked(original));
  EXPECT_TRUE(std::filesystem::exists("game/00000000.cfsi.journal"));
}

// A program with no archive in its folder says which folder, in full.
TEST_F(RepackTest, NoArchiveSaysWhereItLooked) {
  std::filesystem::remove("00000000.cfsi");
  ProgramRun r = run({});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_THAT(r.err, HasSubstr("repack: error: no 00000000.cfsi in "));
  EXPECT_THAT(r.err, HasSubstr(dir.path().filename().string() +
                               ": repack" EXE_SUFFIX " must sit next to 00000000.cfsi"));
}

// The last lines name every file that failed or was skipped again.
TEST_F(RepackTest, TheLastLinesNameWhatFailedOrWasSkipped) {
  std::filesystem::create_directories("gameFiles/data/a.txt");  // not a regular file
  writeFile("gameFiles/data/b.txt", "new");
  ProgramRun r = run({});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string err = r.err;
  const size_t summary = err.find("repack: 1 added");
  const size_t recap = err.find("repack: 1 file failed or was skipped:");
  ASSERT_NE(summary, std::string::npos) << err;
  ASSERT_NE(recap, std::string::npos) << err;
  EXPECT_LT(summary, recap);
  EXPECT_THAT(err.substr(recap), HasSubstr("  gameFiles/data/a.txt"));
}

}  // namespace

// --dry-run previews a run and nothing else: with another mode, or with an
// option a run decides only when it writes, it is a usage error; with
// --compare it reads every file as that run would. No case changes a byte.
TEST_F(RepackTest, DryRunGoesWithNoOtherMode) {
  writeFile("gameFiles/data/a.txt", "new");
  const struct {
    std::vector<std::string> args;
    int status;
    const char* err;  // in stderr
  } cases[] = {
      {{"--dry-run", "--undo"}, 2, "--dry-run goes with no --undo"},
      {{"--restore", "--dry-run"}, 2, "--dry-run goes with no --restore"},
      {{"--dry-run", "--export", "out"}, 2, "--dry-run goes with no --export"},
      {{"--dry-run", "--revert", "data/*"}, 2, "--dry-run goes with no --revert"},
      {{"--dry-run", "--no-journal"}, 2, "--dry-run goes with no --no-journal"},
      {{"--dry-run"}, 0, "repack: would add 1 (3 bytes)"},
      {{"--dry-run", "--compare", "--force", "--quiet-unnamed"}, 0, "nothing was written"},
  };
  for (const auto& c : cases) {
    ProgramRun r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[1];
    EXPECT_THAT(r.err, HasSubstr(c.err)) << c.args[1];
    if (c.status == 2) {
      EXPECT_THAT(r.err, HasSubstr("usage: repack")) << c.args[1];
    }
  }
  EXPECT_SAME_BYTES(readFile("00000000.cfsi"), original);
  EXPECT_FALSE(std::filesystem::exists("00000000.cfsi.journal"));
  EXPECT_FALSE(std::filesystem::exists("out"));
}
