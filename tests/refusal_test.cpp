// Archives that a run must refuse, one table at every level: what the
// archive handle says, what a run in this process prints, and what the
// built repack prints and exits with. Nothing is ever written to them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <vector>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "archive/archive.h"
#include "tests/captured_run.h"
#include "tests/fault.h"
#include "tests/fixture.h"
#include "tests/run_program.h"

using fixture::readFile;
using fixture::writeFile;
using ::testing::HasSubstr;

namespace {

enum class Setup { Missing, Folder, EmptyPath, Busy, Damaged, Unreadable };

struct Refusal {
  const char* name;  // the test's name
  Setup setup;
  const char* archive;  // the path the run is given
  Status::Code code;    // what opening and loading it says
  bool cannotOpen;      // whether stdout starts with "Impossible d'ouvrir le fichier"
  const char* error;    // what the error line says after "repack: error: "
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

const Refusal kRefusals[] = {
    {"Missing", Setup::Missing, "missing.cfsi", Status::Code::NotFound, true,
     "missing.cfsi: cannot open: "},
#ifdef _WIN32
    {"Folder", Setup::Folder, "folder", Status::Code::Denied, true, "folder: cannot open: "},
#else
    {"Folder", Setup::Folder, "folder", Status::Code::NotRegular, true,
     "folder: cannot open: not a regular file"},
#endif
    {"EmptyPath", Setup::EmptyPath, "", Status::Code::NotFound, true,
     "an empty name names no archive"},
    {"Busy", Setup::Busy, kDefaultArchive, Status::Code::Busy, true,
     "00000000.cfsi: cannot open: the archive is in use by another program (the game, or "
     "another tool that has it open): close that program first"},
    {"Damaged", Setup::Damaged, kDefaultArchive, Status::Code::Corrupt, false,
     "00000000.cfsi: damaged index: the archive ends at byte 20, inside a file record"},
    // A read error is not damage: the tests' file system fails the first read of the
    // index in this process, strace the program's.
    {"Unreadable", Setup::Unreadable, kDefaultArchive, Status::Code::IOError, false,
     "cannot load the index: 00000000.cfsi: read failed"},
};

class RefusalTest : public ::testing::TestWithParam<Refusal> {
 protected:
  void SetUp() override {
    faults::reset();
    original_ =
        fixture::archive({{"data/", {{"a.txt", 0, 2}, {"b.txt", 1, 2}}}}, std::string(32, 'o'));
    const Refusal& r = GetParam();
    writeFile(kDefaultArchive, r.setup == Setup::Damaged ? original_.substr(0, 20) : original_);
    writeFile("gameFiles/data/a.txt", "new");
    if (r.setup == Setup::Folder) std::filesystem::create_directory("folder");
    if (r.setup == Setup::Busy) {
      ASSERT_TRUE(holder_.open(kDefaultArchive, File::Access::Write).ok());
    }
  }
  void TearDown() override {
    faults::reset();
    holder_.close();
    const Refusal& r = GetParam();
    EXPECT_SAME_BYTES(readFile(kDefaultArchive),
                      r.setup == Setup::Damaged ? original_.substr(0, 20) : original_);
  }
  // Fails the first read of the index, for the unreadable archive.
  void armUnreadable() {
    if (GetParam().setup == Setup::Unreadable) faults::arm(FileOp::Read, 1);
  }
  std::string stdoutLines(const std::string& eol) const {
    return (GetParam().cannotOpen ? "Impossible d'ouvrir le fichier" + eol : "") + "Add files" +
           eol;
  }

  fixture::ScratchDir dir_;
  std::string original_;
  Archive holder_{faults::fileSystem()};  // as another run holds the archive
};

TEST_P(RefusalTest, ArchiveSaysWhy) {
  Archive archive(faults::fileSystem());
  armUnreadable();
  Status s = fixture::openAndLoad(archive, GetParam().archive);
  faults::reset();
  EXPECT_EQ(s.code(), GetParam().code) << s.message();
  EXPECT_THAT(s.message(), HasSubstr(GetParam().error));
  EXPECT_TRUE(archive.entries().empty());
}

TEST_P(RefusalTest, RunInProcess) {
  armUnreadable();
  CapturedRun run = runRepack(GetParam().archive);
  faults::reset();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, stdoutLines("\n"));
  EXPECT_THAT(run.err, HasSubstr(std::string("repack: error: ") + GetParam().error));
  // One clear line: the usage is for usage errors only.
  EXPECT_THAT(run.err, ::testing::Not(HasSubstr("usage:")));
}

// Regression: the error of a refused start came before standard output's
// "Add files", which a console that shows both streams showed after it.
TEST_P(RefusalTest, AddFilesComesBeforeTheError) {
  armUnreadable();
  CapturedRepack run = runRepackKept(GetParam().archive);
  faults::reset();
  std::vector<RunEvent> told;
  for (const RunOutcome& o : run.outcomes) told.push_back(o.event);
  std::vector<RunEvent> first = {RunEvent::AddFiles, RunEvent::NotStarted};
  if (GetParam().cannotOpen) first.insert(first.begin(), RunEvent::CannotOpen);
  ASSERT_GE(told.size(), first.size()) << run.err;
  EXPECT_EQ(std::vector<RunEvent>(told.begin(), told.begin() + first.size()), first) << run.err;
}

TEST_P(RefusalTest, Program) {
  std::vector<std::string> prefix;
  if (GetParam().setup == Setup::Unreadable) {
#ifdef _WIN32
    GTEST_SKIP() << "no way to fail a read of the built program here";
#else
    if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "needs strace";
    prefix = {"/usr/bin/strace",
              "-f",
              "-qq",
              "-o",
              "/dev/null",
              "-P",
              kDefaultArchive,
              "-e",
              "trace=pread64",
              "-e",
              "inject=pread64:error=EIO:when=1"};
#endif
  }
  ProgramRun run =
      runProgram(REPACK_PATH, {GetParam().archive}, dir_.path().string(), Stdout::Captured, prefix);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, stdoutLines(kEol));
  EXPECT_THAT(run.err, HasSubstr(std::string("repack: error: ") + GetParam().error));
  EXPECT_THAT(run.err, ::testing::Not(HasSubstr("usage:")));
}

INSTANTIATE_TEST_SUITE_P(Archives, RefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& refusal) {
                           return std::string(refusal.param.name);
                         });

}  // namespace
