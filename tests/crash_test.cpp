// Every read, write, sync and truncate of a run, made to fail in turn: the
// archive stays sound, a failure never exits 0, and a fresh run completes
// the patch.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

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

// An archive of many entries (64 or more) is extracted on several threads.
// Its entries: sizes from empty to several copy blocks in seven folders,
// one path twice, one file there already as the entry's bytes and one the
// user edited.
using Told = UnpackRun::Told;

fixture::Files manyEntries() {
  fixture::Files files;
  for (int i = 0; i < 240; ++i) {
    std::string bytes(i % 17 == 0 ? (1 << 20) + 7 * i : (i * 397) % 70000, '\0');
    for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<char>((k * 31 + i) % 251);
    files.emplace_back("d" + std::to_string(i % 7) + "/f" + std::to_string(i), bytes);
  }
  files.emplace_back("d3/f10", "the same path again");
  return files;
}

// Every file (anything the folder holds) below dir, by its path there.
std::vector<std::string> filesBelow(const std::string& dir) {
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_directory()) {
      found.push_back(std::filesystem::relative(e.path(), dir).generic_string());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

// On threads, each entry's file is whole under its name, what is there is
// judged as on one thread, and every line is told in the index's order.
TEST(ExtractionThreadsTest, EveryFileWholeAndToldInTheIndexOrder) {
  fixture::ScratchDir dir;
  const fixture::Files files = manyEntries();
  fixture::writeFile(kArchive, fixture::packed(files));
  fixture::writeFile("out/d4/f4", files[4].second);  // whole already
  fixture::writeFile("out/d5/f5", "my edit");         // the user's own: never replaced
  faults::reset();
  CapturedRun run = runExtraction("out");
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::string> expected;  // every entry's file, and the lines about them
  std::vector<std::string> lines;
  for (size_t i = 0; i + 1 < files.size(); ++i) {
    const auto& [name, bytes] = files[i];
    if (name != "d5/f5") {
      EXPECT_SAME_BYTES(fixture::readFile("out/" + name), bytes) << name;
    }
    expected.push_back(name);
    lines.push_back("out/" + name);
  }
  lines.push_back("out/d3/f10");  // the second entry at that path
  EXPECT_EQ(fixture::readFile("out/d5/f5"), "my edit");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(filesBelow("out"), expected);  // no temporary file, nothing else
  std::vector<std::string> told;
  for (const UnpackOutcome& o : run.unpack.outcomes) {
    if (o.event != UnpackEvent::Summary) told.push_back(o.subject);
  }
  EXPECT_EQ(told, lines);
  EXPECT_EQ(run.unpack.subjectsOf(UnpackEvent::FoundWhole), std::vector<std::string>{"out/d4/f4"});
  EXPECT_EQ(run.unpack.subjectsOf(UnpackEvent::Kept), std::vector<std::string>{"out/d5/f5"});
  EXPECT_EQ(run.unpack.subjectsOf(UnpackEvent::SamePath), std::vector<std::string>{"out/d3/f10"});
  EXPECT_EQ(run.unpack.extraction.counts,
            (ExtractionCounts{.extracted = 238, .alreadyThere = 1, .kept = 1}));
}

// One file that fails on a thread is told for its own entry: it is the one
// file missing, and the others are whole; no temporary file is left.
TEST(ExtractionThreadsTest, AFailureIsToldForItsOwnEntry) {
  fixture::ScratchDir dir;
  fixture::Files files = manyEntries();
  files.pop_back();
  fixture::writeFile(kArchive, fixture::packed(files));
  const struct {
    const char* what;
    FileOp op;
    long n;
  } cases[] = {
      {"the first rename", FileOp::Rename, 1},
      {"a rename in the middle", FileOp::Rename, 117},
      {"the last rename", FileOp::Rename, 240},
      {"a temporary file not created", FileOp::Create, 60},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all("out");
    faults::reset();
    faults::arm(c.op, c.n);
    CapturedRun run = runExtraction("out");
    faults::reset();
    EXPECT_EQ(run.status, 1) << c.what;
    const std::vector<Told> errors = [&] {
      std::vector<Told> e;
      for (const Told& t : run.unpack.told()) {
        if (t.severity == Severity::Error) e.push_back(t);
      }
      return e;
    }();
    ASSERT_EQ(errors.size(), 1u) << c.what << ": " << run.err;
    EXPECT_EQ(errors[0].event, UnpackEvent::NotWritten) << c.what;
    std::vector<std::string> expected;
    for (const auto& [name, bytes] : files) {
      if ("out/" + name == errors[0].subject) {
        EXPECT_FALSE(std::filesystem::exists("out/" + name)) << c.what;
        continue;
      }
      EXPECT_SAME_BYTES(fixture::readFile("out/" + name), bytes) << c.what << ": " << name;
      expected.push_back(name);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(filesBelow("out"), expected) << c.what;
    EXPECT_EQ(run.unpack.extraction.counts, (ExtractionCounts{.extracted = 239, .failed = 1}))
        << c.what;
  }
}

// A full disk met on a thread stops the run: the folder then holds whole
// files only, each one told as extracted, and nothing is told after the stop.
TEST(ExtractionThreadsTest, AFullDiskStopsTheRunWithEveryFileTold) {
  fixture::ScratchDir dir;
  fixture::Files files = manyEntries();
  files.pop_back();
  fixture::writeFile(kArchive, fixture::packed(files));
  for (long n : {1L, 50L, 200L}) {
    std::filesystem::remove_all("out");
    faults::reset();
    faults::arm(FileOp::Write, n, true);
    CapturedRun run = runExtraction("out");
    faults::reset();
    EXPECT_EQ(run.status, 1) << n;
    ASSERT_FALSE(run.unpack.outcomes.empty());
    EXPECT_EQ(run.unpack.outcomes[run.unpack.outcomes.size() - 2].event, UnpackEvent::FolderStops)
        << n;
    std::vector<std::string> told;
    for (const std::string& subject : run.unpack.subjectsOf(UnpackEvent::Extracted)) {
      told.push_back(subject.substr(4));
    }
    std::sort(told.begin(), told.end());
    EXPECT_EQ(filesBelow("out"), told) << n;
    for (const auto& [name, bytes] : files) {
      if (std::filesystem::exists("out/" + name)) {
        EXPECT_SAME_BYTES(fixture::readFile("out/" + name), bytes) << n << ": " << name;
      }
    }
    EXPECT_EQ(run.unpack.extraction.counts.failed, 1) << n;
    EXPECT_EQ(run.unpack.extraction.counts.extracted, static_cast<long>(told.size())) << n;
  }
}

}  // namespace
