// Calls that only the tests' file system can fail (opens, locks, stats,
// lookups, listings, the free-space query, extraction's create and
// remove), each failed once in a real run or extraction: the command
// fails cleanly, or, where a listing fails, decides by lookups instead;
// and faults armed while the scan lists gameFiles/ on its threads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "tests/captured_run.h"
#include "tests/fault.h"
#include "tests/fixture.h"
#include "tests/workload.h"

using ::testing::HasSubstr;

namespace fs = std::filesystem;

namespace {

class InjectedFaultRunTest : public ::testing::Test {
 protected:
  void SetUp() override { faults::reset(); }
  void TearDown() override { faults::reset(); }

  fixture::ScratchDir dir;
};

TEST_F(InjectedFaultRunTest, EachCallFailsOnceAndTheRunEndsCleanly) {
  const workload::Workload w = workload::make();
  workload::writeAll(w, ".", kArchive);
  // What a clean run looks up: each name the listings cannot decide.
  CapturedRun clean = runRepack();
  ASSERT_EQ(clean.status, 0) << clean.err;
  const long cleanLookUps = faults::count(FileOp::LookUp);

  const struct {
    const char* what;
    FileOp op;
    long n;             // the call of op that fails
    const char* error;  // what the run says; "" where it goes on without the call
  } cases[] = {
      {"opening the archive", FileOp::Open, 1, "00000000.cfsi: cannot open: injected fault"},
      {"taking the archive's lock", FileOp::Lock, 1, "00000000.cfsi: cannot lock: injected fault"},
      // The first question of the open archive: its identity, as the index loads.
      {"a stat of the archive", FileOp::Stat, 1, "00000000.cfsi: cannot identify: injected fault"},
      // The archive's links followed, to find its journal beside its file
      // (after the look at what is at mods/, where no folder is).
      {"a lookup by path", FileOp::LookUp, 2, "00000000.cfsi: cannot look it up: injected fault"},
      {"the free-space query", FileOp::FreeSpace, 1,
       "00000000.cfsi: cannot measure the free space: injected fault; nothing was added"},
      // After mods/ (none here) and gameFiles/ itself, one of its folders,
      // listed ahead on the scan's own thread: the names in it are looked
      // up instead, and the run is whole.
      {"listing a folder of gameFiles/", FileOp::List, 3, ""},
  };
  for (const auto& c : cases) {
    workload::writeArchive(w, kArchive);
    fs::remove(kJournal);
    faults::reset();
    faults::arm(c.op, c.n);
    CapturedRun run = runRepack();
    const long lookUps = faults::count(FileOp::LookUp);
    faults::reset();
    int applied = 0, wanted = 0;
    EXPECT_EQ(workload::check(w, kArchive, &applied, &wanted), "") << c.what;
    if (*c.error != '\0') {
      EXPECT_EQ(run.status, 1) << c.what;
      EXPECT_THAT(run.err, HasSubstr(std::string("repack: error: ") + c.error)) << c.what;
      EXPECT_SAME_BYTES(fixture::readFile(kArchive), w.archive) << c.what;
      EXPECT_FALSE(fs::exists(kJournal)) << c.what;
    } else {
      EXPECT_EQ(run.status, 0) << c.what << ": " << run.err;
      EXPECT_EQ(applied, wanted) << c.what;
      EXPECT_GT(lookUps, cleanLookUps) << c.what << ": the names were not looked up instead";
    }
  }
}

TEST(InjectedFaultExtractionTest, CreateAndRemoveFailOnceAndNoPartialFileTakesARealName) {
  fixture::ScratchDir dir;
  const fixture::Files files = {{"a.txt", "alpha"}, {"deep/c.txt", "gamma"}};
  fixture::writeFile(kArchive, fixture::packed(files));
  auto temporaries = [] {
    int n = 0;
    for (const auto& e : fs::recursive_directory_iterator("out")) {
      n += e.path().filename().string().rfind(".unpack-", 0) == 0;
    }
    return n;
  };

  const struct {
    const char* what;
    std::function<void()> arm;
    const char* error;  // what the run says of out/a.txt
    int leftBehind;     // temporary files it says it left
  } cases[] = {
      {"the first temporary file cannot be created", [] { faults::arm(FileOp::Create, 1); },
       "cannot create: injected fault", 0},
      // Its copy cannot take the real name, and the temporary file cannot
      // be removed either.
      {"a temporary file cannot be removed",
       [] {
         faults::arm(FileOp::Rename, 1);
         faults::arm(FileOp::Remove, 1);
       },
       ": cannot remove: injected fault)", 1},
  };
  for (const auto& c : cases) {
    fs::remove_all("out");
    faults::reset();
    c.arm();
    CapturedRun run = runExtraction("out");
    faults::reset();
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_THAT(run.err, HasSubstr("unpack: error: out/")) << c.what;
    EXPECT_THAT(run.err, HasSubstr(c.error)) << c.what;
    EXPECT_FALSE(fs::exists("out/a.txt")) << c.what;
    EXPECT_EQ(fixture::readFile("out/deep/c.txt"), "gamma") << c.what;
    EXPECT_EQ(temporaries(), c.leftBehind) << c.what;
    EXPECT_THAT(run.err, HasSubstr("unpack: 1 extracted, 0 already there, 0 kept, 1 failed"))
        << c.what;
  }
}

// Faults armed from one of the scan's threads while the others list the
// folders of gameFiles/, and counts read from another thread meanwhile:
// the tests' file system is shared by every thread of a run (the tsan
// preset runs this).
TEST(ReplacementScanFaults, ArmedWhileTheScanListsOnThreads) {
  fixture::ScratchDir dir;
  // Enough folders for the scan to list them on several threads.
  constexpr int kFolders = 96;
  fixture::Files files;
  for (int i = 0; i < kFolders; ++i) {
    const std::string name = "d" + std::to_string(i) + "/f";
    files.push_back({name, "old" + std::to_string(i)});
    fixture::writeFile("gameFiles/" + name, "new" + std::to_string(i));
  }
  fixture::writeFile(kArchive, fixture::packed(files));

  // The listing of gameFiles/ goes through; from the next one on, on
  // whichever thread makes it, every listing fails.
  faults::reset();
  faults::fileSystem().beforeCall(FileOp::List, 2, [] { faults::arm(FileOp::List, 1, true); });
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) (void)(faults::count(FileOp::List) + faults::count(FileOp::LookUp));
  });
  CapturedRun run = runRepack();
  done = true;
  reader.join();
  const long listings = faults::count(FileOp::List);
  const long lookUps = faults::count(FileOp::LookUp);
  faults::reset();

  EXPECT_EQ(run.status, 0) << run.err;
  // Every folder below gameFiles/ was asked for, and failed: each name
  // was looked up instead.
  EXPECT_GE(listings, 1 + kFolders);
  EXPECT_GE(lookUps, kFolders);
  for (int i = 0; i < kFolders; ++i) {
    const std::string name = "d" + std::to_string(i) + "/f";
    EXPECT_EQ(fixture::dataOf(kArchive, name), "new" + std::to_string(i)) << name;
  }
}

}  // namespace
