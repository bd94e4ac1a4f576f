// The journal: runs taken back with --undo and --restore, archives that no
// longer match their journal, and runs cut short by a power loss at every
// point, recovered by the next run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "tests/captured_run.h"
#include "tests/fault.h"
#include "tests/fixture.h"
#include "tests/workload.h"

using fixture::readFile;
using fixture::writeFile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace fs = std::filesystem;

namespace {

class TakeBackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    faults::reset();
    original = fixture::threeEntries();
    writeFile(kArchive, original);
  }
  void TearDown() override { faults::reset(); }

  fixture::ScratchDir dir;
  std::string original;
};

TEST_F(TakeBackTest, UndoWalksBackRunByRunAndRestoreGivesTheOriginal) {
  writeFile("gameFiles/d/a", "first");
  ASSERT_EQ(runRepack().status, 0);
  const std::string afterFirst = readFile(kArchive);
  EXPECT_TRUE(fs::exists(kJournal));

  writeFile("gameFiles/d/a", "second");  // a again, and b for the first time
  writeFile("gameFiles/d/b", "bee");
  ASSERT_EQ(runRepack().status, 0);
  // A run that changes nothing leaves the journal as it was.
  const std::string journal = readFile(kJournal);
  ASSERT_EQ(runRepack().status, 0);
  EXPECT_EQ(readFile(kJournal), journal);

  CapturedRun undo = runUndo();
  EXPECT_EQ(undo.status, 0) << undo.err;
  EXPECT_THAT(takeBackEvents(undo), ElementsAre(TakeBackEvent::Undone));
  EXPECT_EQ(lastTold(undo).severity, Severity::Progress);
  EXPECT_EQ(lastTold(undo).subject, kArchive);
  EXPECT_EQ(undo.takeBackReport.entries, 2u);
  EXPECT_EQ(undo.takeBackReport.runs, 1u);
  EXPECT_EQ(undo.takeBackReport.length, static_cast<int64_t>(afterFirst.size()));
  EXPECT_EQ(undo.err, "");
  EXPECT_SAME_BYTES(readFile(kArchive), afterFirst);

  // Run again, then restore both runs at once.
  ASSERT_EQ(runRepack().status, 0);
  CapturedRun restore = runRestore();
  EXPECT_EQ(restore.status, 0) << restore.err;
  EXPECT_THAT(takeBackEvents(restore), ElementsAre(TakeBackEvent::Restored));
  EXPECT_EQ(lastTold(restore).originalLength, static_cast<int64_t>(original.size()));
  EXPECT_EQ(restore.takeBackReport.entries, 2u);
  EXPECT_EQ(restore.takeBackReport.runs, 2u);
  EXPECT_EQ(restore.takeBackReport.length, static_cast<int64_t>(original.size()));
  EXPECT_EQ(restore.err, "");
  EXPECT_SAME_BYTES(readFile(kArchive), original);
  EXPECT_FALSE(fs::exists(kJournal));
  for (const auto& e : fs::directory_iterator(".")) {
    EXPECT_EQ(e.path().filename().string().find(".journal"), std::string::npos) << e.path();
  }

  // Nothing recorded: both say so and change nothing.
  for (CapturedRun run : {runUndo(), runRestore()}) {
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(takeBackEvents(run), ElementsAre(TakeBackEvent::NoJournal));
    const TakeBackOutcome told = lastTold(run);
    EXPECT_EQ(told.severity, Severity::Error);
    EXPECT_EQ(told.status.code(), Status::Code::NotFound);
    EXPECT_EQ(run.takeBackReport.status.code(), Status::Code::NotFound);
    EXPECT_EQ(told.journal, kJournal);
    EXPECT_EQ(told.why, "");  // nothing stands there
  }
  EXPECT_SAME_BYTES(readFile(kArchive), original);

  // Undo to the very first run removes the journal too.
  ASSERT_EQ(runRepack().status, 0);
  ASSERT_EQ(runUndo().status, 0);
  EXPECT_SAME_BYTES(readFile(kArchive), original);
  EXPECT_FALSE(fs::exists(kJournal));
}

// The record must never restore the wrong archive.
TEST_F(TakeBackTest, ReplacedArchiveIsNeverTakenBack) {
  writeFile("gameFiles/d/a", "modded");
  ASSERT_EQ(runRepack().status, 0);
  const std::string journal = readFile(kJournal);
  // The game's updater puts a new archive in its place.
  const std::string updated = fixture::archive(
      {{"d/", {{"a", 0, 4}, {"b", 1, 4}}}},
      "new1" + std::string(12, '\0') + "new2" + std::string(12, '\0') + std::string(32, 'u'));
  writeFile(kArchive, updated);
  for (CapturedRun run : {runUndo(), runRestore()}) {
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(takeBackEvents(run), ElementsAre(TakeBackEvent::Stale));
    EXPECT_EQ(lastTold(run).severity, Severity::Error);
    EXPECT_EQ(lastTold(run).status.code(), Status::Code::Stale);
    EXPECT_EQ(run.takeBackReport.status.code(), Status::Code::Stale);
    EXPECT_SAME_BYTES(readFile(kArchive), updated);
    EXPECT_EQ(readFile(kJournal), journal);
  }

  // A run sets the stale journal aside, never deletes it, and starts anew:
  // --restore then gives the updated archive back.
  writeFile(kJournal + ".stale", "an older one");
  writeFile("gameFiles/d/b", "mod2");
  CapturedRun run = runRepack();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.err, HasSubstr("no longer matches " + std::string(kArchive)));
  EXPECT_THAT(run.err, HasSubstr("set aside as " + kJournal + ".stale.2"));
  EXPECT_EQ(readFile(kJournal + ".stale.2"), journal);
  EXPECT_EQ(readFile(kJournal + ".stale"), "an older one");
  ASSERT_EQ(runRestore().status, 0);
  EXPECT_SAME_BYTES(readFile(kArchive), updated);
}

// No journal can be made: the run is refused, since it could never be
// taken back, unless the user asks for an unrecorded run.
TEST_F(TakeBackTest, RunThatNoJournalCanRecordIsRefusedUnlessAskedFor) {
  writeFile("gameFiles/d/a", "modded");
  faults::arm(FileOp::Rename, 1);  // the journal's creation
  CapturedRun run = runRepack();
  faults::reset();
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("cannot create: injected fault: no journal can record this run"));
  EXPECT_THAT(run.err, HasSubstr("give --no-journal to run unrecorded); nothing was added"));
  EXPECT_FALSE(fs::exists(kJournal));
  EXPECT_SAME_BYTES(readFile(kArchive), original);

  faults::arm(FileOp::Rename, 1);
  run = runRepackWith({.noJournal = true});
  faults::reset();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.err, HasSubstr("--no-journal: this run is not recorded: it cannot be undone"));
  EXPECT_FALSE(fs::exists(kJournal));
  EXPECT_EQ(readFile(kArchive).size(), original.size() + 16);
}

// A power loss at every write, sync, truncate and change of names of a run,
// of an undo and of a restore, with the disk keeping none, a prefix, a
// suffix or a torn part of what no sync had made durable: the next run
// leaves the archive byte for byte as before the interrupted one or as
// after it, and --restore still gives the original.
TEST(PowerLossTest, EveryCrashPointIsWholeOrNothing) {
#ifdef _WIN32
  // The cut is a C++ exception thrown from the file layer; Wine 8's unwinder
  // faults on it now and then (in ntdll), whatever the code around it.
  GTEST_SKIP() << "a staged power loss's exception is not reliable under Wine";
#endif
  fixture::ScratchDir dir;
  workload::Workload w = workload::make();
  workload::writeAll(w, ".", kArchive);
  const std::string pristine = w.archive;

  // The archive after one clean run, and after an undo of a second one.
  faults::reset();
  ASSERT_EQ(runRepack().status, 0);
  const std::string patched = readFile(kArchive);
  const std::string journalAfterRun = readFile(kJournal);
  long ops = faults::count(FileOp::Write) + faults::count(FileOp::Sync) +
             faults::count(FileOp::Truncate) + faults::count(FileOp::Rename);

  auto reset = [&](bool withRun) {
    fs::remove(kJournal);
    writeFile(kArchive, withRun ? patched : pristine);
    if (withRun) writeFile(kJournal, journalAfterRun);
  };
  const struct {
    faults::Kept kept;
    size_t keep;
    const char* name;
  } losses[] = {{faults::Kept::Nothing, 0, "nothing kept"},
                {faults::Kept::Prefix, 1, "the first write kept"},
                {faults::Kept::Suffix, 1, "the last write kept"},
                {faults::Kept::TornLast, 0, "the last write torn"}};
  const struct {
    const char* name;
    bool fromRun;  // starts from the patched archive and its journal
    std::function<CapturedRun()> go;
    std::string before, after;
  } actions[] = {
      {"a run", false, [] { return runRepack(); }, pristine, patched},
      {"an undo", true, [] { return runUndo(); }, patched, pristine},
      {"a restore", true, [] { return runRestore(); }, patched, pristine},
  };
  int points = 0;
  for (const auto& action : actions) {
    const int before = points;
    for (long n = 1; n <= ops + 2; ++n) {
      for (const auto& loss : losses) {
        std::string what = std::string(action.name) + ", power lost at operation " +
                           std::to_string(n) + ", " + loss.name;
        reset(action.fromRun);
        faults::reset();
        faults::armPowerLoss(n);
        bool crashed = false;
        try {
          action.go();
        } catch (const faults::PowerLoss&) {
          crashed = true;
        }
        faults::losePower(loss.kept, loss.keep);
        faults::reset();
        if (!crashed) continue;  // past the last operation
        ++points;
        // The next run recovers first; with gameFiles/ out of the way it
        // adds nothing of its own.
        fs::rename("gameFiles", "gameFiles.away");
        CapturedRun next = runRepack();
        fs::rename("gameFiles.away", "gameFiles");
        EXPECT_EQ(next.status, 0) << what << ": " << next.err;
        // Exactly one or the other: whatever a run appended before it was
        // cut is cut back too, since its journal was on the disk first.
        std::string now = readFile(kArchive);
        EXPECT_TRUE(now == action.before || now == action.after)
            << what << ": " << next.err << fixture::difference(now, action.before) << " / "
            << fixture::difference(now, action.after);
        if (fs::exists(kJournal)) {
          CapturedRun restore = runRestore();
          EXPECT_EQ(restore.status, 0) << what << ": " << restore.err;
          EXPECT_SAME_BYTES(readFile(kArchive), pristine) << what;
        }
      }
    }
    std::printf("%s: %d power losses\n", action.name, points - before);
  }
  std::printf("power losses tried: %d\n", points);
  EXPECT_GT(points, 100);
}

}  // namespace
