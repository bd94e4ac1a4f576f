// Every read, write, sync and truncate of a run, made to fail in turn: the
// archive stays sound, a failure never exits 0, and a fresh run completes
// the patch.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "tests/captured_run.h"
#include "tests/fault.h"
#include "tests/fixture.h"
#include "tests/workload.h"

using ::testing::HasSubstr;

namespace {

class CrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    faults::reset();
    workload::writeAll(w, ".", kArchive);
  }
  void TearDown() override { faults::reset(); }

  // Runs on a fresh copy of the archive with the faults that arm sets, then
  // checks what is left, then checks that a run without faults finishes it.
  void interruptedRun(const std::string& what, const std::function<void()>& arm) {
    workload::writeArchive(w, kArchive);
    faults::reset();
    arm();
    CapturedRun run = runRepack();
    faults::reset();
    int applied = 0, wanted = 0;
    std::string problem = workload::check(w, kArchive, &applied, &wanted);
    EXPECT_EQ(problem, "") << what;
    if (run.status == 0) {
      EXPECT_EQ(applied, wanted) << what << ": exit 0 with entries left out";
    }
    EXPECT_TRUE(run.status == 0 || run.err.find("repack: error: ") != std::string::npos) << what;

    CapturedRun fresh = runRepack();
    EXPECT_EQ(fresh.status, 0) << what << ": " << fresh.err;
    problem = workload::check(w, kArchive, &applied, &wanted);
    EXPECT_EQ(problem, "") << what << ", then a fresh run";
    EXPECT_EQ(applied, wanted) << what << ", then a fresh run";
    ++points;
  }

  workload::Workload w = workload::make();
  fixture::ScratchDir dir;
  int points = 0;
};

TEST_F(CrashTest, CleanRunAppliesEverything) {
  CapturedRun run = runRepack();
  EXPECT_EQ(run.status, 0) << run.err;
  int applied = 0, wanted = 0;
  EXPECT_EQ(workload::check(w, kArchive, &applied, &wanted), "");
  EXPECT_EQ(applied, wanted);
  EXPECT_EQ(wanted, 11);  // 13 entries: one without a file, one empty
}

TEST_F(CrashTest, EveryFailingCallLeavesASoundArchive) {
  faults::recordOperations();
  runRepack();
  const struct {
    const char* name;
    FileOp op;
  } ops[] = {{"read", FileOp::Read}, {"write", FileOp::Write}, {"sync", FileOp::Sync}};
  long counts[3];
  for (int k = 0; k < 3; ++k) counts[k] = faults::count(ops[k].op);
  EXPECT_GT(counts[0], 13);
  EXPECT_GT(counts[1], 13);
  EXPECT_EQ(counts[2], 5);  // the new journal and its folder, the archive, the record, the archive
  // The order those syncs keep: the data before its record, the record
  // before the first field.
  Archive archive(faults::fileSystem());
  ASSERT_TRUE(fixture::openAndLoad(archive, kArchive, File::Access::Read).ok());
  EXPECT_EQ(faults::commitOutOfOrder(kArchive, kJournal, archive.dataStart()), "");
  archive.close();

  for (int k = 0; k < 3; ++k) {
    for (long n = 1; n <= counts[k]; ++n) {
      for (bool sticky : {false, true}) {
        std::string what = std::string(ops[k].name) + " #" + std::to_string(n) +
                           (sticky ? " and every later one" : "") + " fails";
        interruptedRun(what, [&] { faults::arm(ops[k].op, n, sticky); });
      }
    }
  }
  // A cut-back that fails too: the failed copy stays behind, unused.
  for (long n = 1; n <= counts[1]; ++n) {
    interruptedRun("write #" + std::to_string(n) + " and every truncate fail", [&] {
      faults::arm(FileOp::Write, n);
      faults::arm(FileOp::Truncate, 1, true);
    });
  }
  interruptedRun("the first sync and every truncate fail", [] {
    faults::arm(FileOp::Sync, 1);
    faults::arm(FileOp::Truncate, 1, true);
  });
  std::printf("injection points tried: %d\n", points);
  RecordProperty("injection_points", points);
}

// Every read, write and rename of an extraction, made to fail in turn: no
// partial file under a real name, no temporary file left behind, and the
// run says it failed.
TEST(ExtractionCrashTest, EveryFailingCallLeavesWholeFilesOnly) {
  namespace fs = std::filesystem;
  fixture::ScratchDir dir;
  std::string big(3 << 20, '\0');  // several copy blocks
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 13 / 5);
  const fixture::Files files = {
      {"a.txt", "alpha"}, {"empty", ""}, {"deep/er/big.bin", big}, {"deep/c.txt", "gamma"}};
  fixture::writeFile(kArchive, fixture::packed(files));

  faults::reset();
  CapturedRun clean = runExtraction("clean");
  ASSERT_EQ(clean.status, 0) << clean.err;
  const struct {
    const char* name;
    FileOp op;
  } ops[] = {{"read", FileOp::Read}, {"write", FileOp::Write}, {"rename", FileOp::Rename}};
  long counts[3];
  for (int k = 0; k < 3; ++k) counts[k] = faults::count(ops[k].op);
  EXPECT_EQ(counts[2], 4);  // one per file

  int points = 0;
  for (int k = 0; k < 3; ++k) {
    for (long n = 1; n <= counts[k]; ++n) {
      for (bool sticky : {false, true}) {
        std::string what = std::string(ops[k].name) + " #" + std::to_string(n) +
                           (sticky ? " and every later one" : "") + " fails";
        fs::remove_all("out");
        faults::reset();
        faults::arm(ops[k].op, n, sticky);
        CapturedRun run = runExtraction("out");
        faults::reset();
        EXPECT_EQ(run.status, 1) << what;
        EXPECT_THAT(run.err, HasSubstr("unpack: error: ")) << what;
        int whole = 0;
        for (const auto& [name, bytes] : files) {
          fs::path path = fs::path("out") / name;
          if (!fs::exists(path)) continue;
          EXPECT_SAME_BYTES(fixture::readFile(path), bytes) << what << ": " << name;
          ++whole;
        }
        EXPECT_LT(whole, 4) << what << ": nothing failed";
        if (fs::exists("out")) {
          for (const auto& e : fs::recursive_directory_iterator("out")) {
            EXPECT_NE(e.path().filename().string().rfind(".unpack-", 0), 0u)
                << what << ": " << e.path() << " left behind";
          }
        }
        ++points;
      }
    }
  }
  std::printf("injection points tried: %d\n", points);
}

// Regression: a file already in the folder that could not be read was
// called "already there"; the read error is named.
TEST(ExtractionCrashTest, UnreadableFileThereIsAnError) {
  namespace fs = std::filesystem;
  fixture::ScratchDir dir;
  fixture::writeFile(kArchive, fixture::packed({{"a", "alpha"}}));
  fixture::writeFile("out/a", "alpha");
  faults::reset();
  // The first read of the file there fails, as a bad sector does.
  faults::beforeRead("out/a", 1, [] { faults::arm(FileOp::Read, 1); });
  CapturedRun run = runExtraction("out");
  faults::reset();
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err,
              HasSubstr("unpack: error: out/a: read failed: injected fault; not written\n"));
  EXPECT_THAT(run.err, ::testing::Not(HasSubstr("already there;")));
  EXPECT_EQ(fixture::readFile("out/a"), "alpha");
}

// A folder that takes no file stops the run at its first error, with one
// message, instead of one per entry left.
TEST(ExtractionCrashTest, FullDiskStopsTheRunAtOnce) {
  namespace fs = std::filesystem;
  fixture::ScratchDir dir;
  fixture::writeFile(kArchive, fixture::packed({{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}}));
  faults::reset();
  faults::arm(FileOp::Write, 1, true);  // the disk is full from the first write on
  CapturedRun run = runExtraction("out");
  faults::reset();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");  // no line names a file that was not written
  EXPECT_THAT(run.err, HasSubstr("out/a not written, and the extraction stops: out cannot be "
                                 "written into"));
  EXPECT_EQ(run.err.find("unpack: error: ", run.err.find("unpack: error: ") + 1), std::string::npos)
      << run.err;
  EXPECT_THAT(run.err, HasSubstr("unpack: 0 extracted, 0 already there, 0 kept, 1 failed"));
  EXPECT_TRUE(fs::is_empty("out"));
}

}  // namespace
