// The built repack, run in a scratch folder as a user runs it.
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "archive/file.h"
#include "tests/fixture.h"
#include "tests/run_program.h"

using fixture::readFile;
using fixture::ScratchDir;
using fixture::writeFile;

namespace {

const std::string kRepack = REPACK_PATH;

class RepackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    original = fixture::archive({{"data/", {{"a.txt", 0, 2}, {"b.txt", 1, 2}}}},
                                std::string(32, 'o'));
    writeFile("00000000.cfsi", original);
  }

  ProgramRun run(const std::vector<std::string>& args, Stdout mode = Stdout::Captured,
                 const std::vector<std::string>& prefix = {}) {
    return runProgram(kRepack, args, dir.path().string(), mode, prefix);
  }

  // original with a.txt replaced by "new" (one sector after the old data).
  std::string patched(const std::string& base) {
    std::string want = base;
    want.replace(1 + 7 + 6, 8, fixture::le32(2) + fixture::le32(3));
    return want + "new" + std::string(13, '\0');
  }

  ScratchDir dir;
  std::string original;
};

TEST_F(RepackTest, PatchesTheDefaultArchive) {
  writeFile("gameFiles/data/a.txt", "new");
  ProgramRun r = run({});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Add files\nadding gameFiles/data/a.txt\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readFile("00000000.cfsi"), patched(original));
}

TEST_F(RepackTest, OnlyTheFirstArgumentCounts) {
  writeFile("other.cfsi", original);
  writeFile("gameFiles/data/a.txt", "new");
  ProgramRun r = run({"other.cfsi", "00000000.cfsi", "--ignored"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readFile("other.cfsi"), patched(original));
  EXPECT_EQ(readFile("00000000.cfsi"), original);
}

TEST_F(RepackTest, MissingArchive) {
  ProgramRun r = run({"nowhere.cfsi"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Impossible d'ouvrir le fichier\nAdd files\n");
  EXPECT_NE(r.err.find("repack: error: nowhere.cfsi: cannot open: No such file or directory"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("usage: repack [archive]"), std::string::npos);
}

TEST_F(RepackTest, ArchiveThatMayNotBeWritten) {
  std::filesystem::permissions("00000000.cfsi", std::filesystem::perms::owner_read |
                                                    std::filesystem::perms::group_read |
                                                    std::filesystem::perms::others_read);
  writeFile("gameFiles/data/a.txt", "new");
  std::vector<std::string> prefix;
  if (geteuid() == 0) {
    // root may write anything: run as a user that may not.
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is needed as root";
    prefix = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all &
                                                 ~std::filesystem::perms::others_write &
                                                 ~std::filesystem::perms::group_write);
  }
  ProgramRun r = run({}, Stdout::Captured, prefix);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "Impossible d'ouvrir le fichier\nAdd files\n");
  EXPECT_NE(r.err.find("cannot open: Permission denied"), std::string::npos) << r.err;
  EXPECT_EQ(readFile("00000000.cfsi"), original);
}

TEST_F(RepackTest, ArchiveInUseIsRefused) {
  writeFile("gameFiles/data/a.txt", "new");
  File holder;
  bool busy = false;
  ASSERT_TRUE(holder.openArchive("00000000.cfsi", &busy).ok);
  ProgramRun r = run({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Impossible d'ouvrir le fichier\nAdd files\n");
  EXPECT_NE(r.err.find("in use"), std::string::npos) << r.err;
  holder.close();
  EXPECT_EQ(readFile("00000000.cfsi"), original);
  EXPECT_EQ(run({}).status, 0);
}

TEST_F(RepackTest, DamagedIndex) {
  writeFile("00000000.cfsi", original.substr(0, 12));
  writeFile("gameFiles/data/a.txt", "new");
  ProgramRun r = run({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Add files\n");
  EXPECT_NE(r.err.find("repack: error: 00000000.cfsi: damaged index: the archive ends at byte 12"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(readFile("00000000.cfsi"), original.substr(0, 12));
}

// Regression: a closed or broken stdout was not reported, or killed the run.
TEST_F(RepackTest, UnwritableStdoutStillPatches) {
  for (Stdout mode : {Stdout::Closed, Stdout::BrokenPipe}) {
    writeFile("00000000.cfsi", original);
    writeFile("gameFiles/data/a.txt", "new");
    ProgramRun r = run({}, mode);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("repack: error: cannot write to standard output"), std::string::npos)
        << r.err;
    EXPECT_EQ(readFile("00000000.cfsi"), patched(original));
  }
}

}  // namespace
