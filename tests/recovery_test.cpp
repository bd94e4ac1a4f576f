// Finishing what was cut short is itself cut short. From each state that a
// run, an undo or a restore leaves when it is killed or one of its calls
// fails, the command that finishes it (a run that adds nothing, --undo,
// --restore) is killed at every write, sync, truncate and change of names
// it makes, and has the n-th call of each kind fail, alone and with every
// later one. Whatever it leaves, the next run and then --restore must give
// back the archive the history started from, byte for byte, and no entry
// may ever point past the end of the archive.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "archive/journal.h"
#include "archive/journal_check.h"
#include "tests/captured_run.h"
#include "tests/fault.h"
#include "tests/fixture.h"

using fixture::readFile;
using fixture::writeFile;

namespace fs = std::filesystem;

namespace {

// An archive and its journal as they stand on disk.
struct Snapshot {
  std::string archive;
  std::optional<std::string> journal;  // none: there is no journal
};

Snapshot take() {
  Snapshot s{readFile(kArchive), std::nullopt};
  if (fs::exists(kJournal)) s.journal = readFile(kJournal);
  return s;
}

// Puts a snapshot back: the journal, or none, and no journal set aside.
void put(const Snapshot& s) {
  for (const auto& e : fs::directory_iterator(".")) {
    if (e.path().filename().string().rfind(kJournal, 0) == 0) fs::remove(e.path());
  }
  writeFile(kArchive, s.archive);
  if (s.journal) writeFile(kJournal, *s.journal);
}

size_t recordsOf(const Snapshot& s) {
  return s.journal ? parseJournal(*s.journal).records.size() : 0;
}

// The journal's verdict on the archive beside it, as every command reads it.
JournalVerdict verdictOnDisk() {
  Archive archive(faults::fileSystem());
  int64_t length = 0;
  if (!fixture::openAndLoad(archive, kArchive, File::Access::Read).ok() ||
      !archive.length(&length).ok()) {
    ADD_FAILURE() << "the archive does not load";
    return {};
  }
  JournalFile journal(faults::fileSystem(), kJournal);
  journal.load();
  return classifyJournal(journal.contents(), archive.index(), length);
}

// The names of the entries whose data lies past the end of the archive.
std::string entriesOutside(const std::string& path = kArchive) {
  return fixture::entriesOutside(path);
}

constexpr FileOp kOps[] = {FileOp::Read, FileOp::Write, FileOp::Sync, FileOp::Truncate,
                           FileOp::Rename};
const char* const kOpNames[] = {"read", "write", "sync", "truncate", "rename"};

// The operations that a power loss can cut: all but reads.
long changesCounted() {
  return faults::count(FileOp::Write) + faults::count(FileOp::Sync) +
         faults::count(FileOp::Truncate) + faults::count(FileOp::Rename);
}

struct Command {
  const char* name;
  std::function<CapturedRun()> go;
};

// Runs go with the power lost at its n-th change, the disk keeping what
// kept says: false where go made fewer than n changes.
bool cutAt(long n, faults::Kept kept, size_t keep, const std::function<CapturedRun()>& go) {
  return faults::cutAt(n, kept, keep, [&] { (void)go(); });
}

const struct {
  faults::Kept kept;
  size_t keep;
  const char* name;
} kLosses[] = {{faults::Kept::Nothing, 0, "nothing kept"},
               {faults::Kept::Prefix, 1, "the first write kept"},
               {faults::Kept::Suffix, 1, "the last write kept"},
               {faults::Kept::TornLast, 0, "the last write torn"}};

// What a sweep tried, and the points after which the history did not come
// back whole. What follows a cut depends on the archive and the journal it
// left only, so each such pair is followed up once: distinct counts those.
struct Tally {
  int points = 0;
  std::vector<std::string> stranded;
};

class HistoryCheck {
 public:
  explicit HistoryCheck(std::string pristine) : pristine_(std::move(pristine)) {}
  size_t distinct() const { return seen_.size(); }

  // After one command cut short at one point: no entry points past the
  // end; the next run (which adds nothing) exits 0 and leaves no entry
  // outside; then, where a journal is left, --restore exits 0 with the
  // original byte for byte. Where none is left, the archive must be the
  // original already: a modded archive without its journal can never be
  // taken back.
  void after(const std::string& what, Tally* tally) {
    ++tally->points;
    Snapshot now = take();
    auto key = std::make_pair(std::move(now.archive), std::move(now.journal));
    auto it = seen_.find(key);
    if (it == seen_.end()) it = seen_.emplace(std::move(key), followUp()).first;
    if (!it->second.empty()) tally->stranded.push_back(what + ": " + it->second);
  }

 private:
  std::string followUp() const {
    std::string problem;
    std::string outside = entriesOutside();
    if (!outside.empty()) problem += "[after the cut, " + outside + "point past the end] ";
    // A record is dropped before the data it describes is cut, so no cut
    // leaves a record whose data is gone already (which only a journal of
    // an older repack would show).
    const JournalVerdict v = verdictOnDisk();
    if (v.state == JournalVerdict::State::Unfinished &&
        v.cut == JournalVerdict::Cut::RunBeforeFields && v.finish.cutTo < 0) {
      problem += "[the archive was cut before the run's record was dropped] ";
    }
    CapturedRun next = runRepack();
    if (next.status != 0) problem += "[the next run exits " + std::to_string(next.status) + "] ";
    outside = entriesOutside();
    if (!outside.empty()) problem += "[after the next run, " + outside + "point past the end] ";
    if (fs::exists(kJournal)) {
      CapturedRun restore = runRestore();
      outside = entriesOutside();
      if (!outside.empty()) problem += "[after --restore, " + outside + "point past the end] ";
      if (restore.status != 0) {
        problem += "[--restore exits " + std::to_string(restore.status) + ": " + restore.err + "] ";
      } else if (readFile(kArchive) != pristine_) {
        problem += "[--restore exits 0, but the archive is not the original: " +
                   fixture::difference(readFile(kArchive), pristine_) + "] ";
      }
    } else if (readFile(kArchive) != pristine_) {
      problem += "[no journal is left and the archive is not the original (" +
                 fixture::difference(readFile(kArchive), pristine_) +
                 "); the next run said: " + next.err + "] ";
    }
    return problem;
  }

  const std::string pristine_;
  std::map<std::pair<std::string, std::optional<std::string>>, std::string> seen_;
};

// From the snapshot from, command cut by a power loss at each of its
// changes (each way the disk may keep what was not synced), then with the
// n-th call of each kind failing, alone and sticky, for every n it makes.
void sweep(const Snapshot& from, const Command& command, HistoryCheck& check, Tally* tally) {
  put(from);
  faults::reset();
  const CapturedRun whole = command.go();
  long counts[std::size(kOps)];
  for (size_t k = 0; k < std::size(kOps); ++k) counts[k] = faults::count(kOps[k]);
  const long changes = changesCounted();
  faults::reset();
  EXPECT_GT(changes, 0) << command.name
                        << " changes nothing, so there is nothing to cut: " << whole.err;

  for (long n = 1; n <= changes + 1; ++n) {
    for (const auto& loss : kLosses) {
      put(from);
      const bool crashed = cutAt(n, loss.kept, loss.keep, command.go);
      // Every change counted is one that a power loss can cut, and no more.
      EXPECT_EQ(crashed, n <= changes) << command.name << ", change " << n;
      if (!crashed) continue;
      check.after(std::string(command.name) + ", power lost at change " + std::to_string(n) +
                      " of " + std::to_string(changes) + ", " + loss.name,
                  tally);
    }
  }
  for (size_t k = 0; k < std::size(kOps); ++k) {
    for (long n = 1; n <= counts[k]; ++n) {
      for (bool sticky : {false, true}) {
        put(from);
        faults::reset();
        faults::arm(kOps[k], n, sticky);
        CapturedRun failed = command.go();
        faults::reset();
        check.after(std::string(command.name) + ", " + kOpNames[k] + " " + std::to_string(n) +
                        " of " + std::to_string(counts[k]) + " failing" +
                        (sticky ? " with every later one" : "") + " (it said: " + failed.err + ")",
                    tally);
      }
    }
  }
}

// The points of one sweep after which the history did not come back
// whole, the first few in words.
void expectWhole(const std::string& row, const Tally& tally) {
  std::string first;
  for (size_t i = 0; i < tally.stranded.size() && i < 3; ++i) first += "\n  " + tally.stranded[i];
  EXPECT_TRUE(tally.stranded.empty())
      << row << ": " << tally.stranded.size() << " of " << tally.points
      << " points strand the history; the first:" << first;
}

// The history every row starts from: two recorded runs over three
// entries, a written twice, then the files of a third run of two entries.
class RecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    faults::reset();
    pristine = fixture::threeEntries();
    writeFile(kArchive, pristine);
    writeFile("gameFiles/d/a", "first");
    ASSERT_EQ(runRepack().status, 0);
    writeFile("gameFiles/d/a", "second");
    writeFile("gameFiles/d/b", "bee");
    ASSERT_EQ(runRepack().status, 0);
    history = take();
    ASSERT_EQ(recordsOf(history), 2u);
    const JournalVerdict v = verdictOnDisk();
    ASSERT_EQ(v.state, JournalVerdict::State::Sound) << v.why;
    ASSERT_EQ(v.runs, 2u);
    // The third run: b again and c, two fields to write.
    writeFile("gameFiles/d/b", "bumble");
    writeFile("gameFiles/d/c", "sea");
  }
  void TearDown() override { faults::reset(); }

  fixture::ScratchDir dir;
  std::string pristine;
  Snapshot history;
};

const Command kRecovering[] = {
    {"a run that adds nothing", [] { return runRepack(); }},
    {"--undo", [] { return runUndo(); }},
    {"--restore", [] { return runRestore(); }},
};

const char* cutName(JournalVerdict::Cut cut) {
  switch (cut) {
    case JournalVerdict::Cut::RunBeforeRecord:
      return "a run before its record";
    case JournalVerdict::Cut::RunBeforeFields:
      return "a run before its fields";
    case JournalVerdict::Cut::RunInFields:
      return "a run in its fields";
    case JournalVerdict::Cut::Undo:
      return "an undo";
    case JournalVerdict::Cut::Restore:
      return "a restore";
  }
  return "?";
}

// Each state that needs finishing, made from the history by the command
// that leaves it, and every kill and failing call of each command that
// finishes it.
TEST_F(RecoveryTest, NoKillOrFailureWhileFinishingWhatWasCutShortStrandsTheHistory) {
#ifdef _WIN32
  GTEST_SKIP() << "a staged power loss's exception is not reliable under Wine";
#endif
  struct State {
    std::string name;
    Snapshot snapshot;
  };
  std::vector<State> states;

  // Cut by a power loss: the first change of the command after which the
  // disk, keeping what kept says, holds the state wanted.
  const struct {
    const char* name;
    Command command;
    faults::Kept kept;
    size_t keep;
    JournalVerdict::Cut cut;
    size_t records;  // the journal's, in that state
  } cuts[] = {
      {"a run cut with its data appended, before its record",
       {"a run", [] { return runRepack(); }},
       faults::Kept::Nothing,
       0,
       JournalVerdict::Cut::RunBeforeRecord,
       2},
      {"a run cut after its record, before its first field",
       {"a run", [] { return runRepack(); }},
       faults::Kept::Nothing,
       0,
       JournalVerdict::Cut::RunBeforeFields,
       3},
      {"a run cut between its fields",
       {"a run", [] { return runRepack(); }},
       faults::Kept::Prefix,
       1,
       JournalVerdict::Cut::RunInFields,
       3},
      {"an undo cut after its intent record",
       {"--undo", [] { return runUndo(); }},
       faults::Kept::Nothing,
       0,
       JournalVerdict::Cut::Undo,
       3},
      {"a restore cut after its intent record",
       {"--restore", [] { return runRestore(); }},
       faults::Kept::Nothing,
       0,
       JournalVerdict::Cut::Restore,
       3},
  };
  for (const auto& c : cuts) {
    put(history);
    faults::reset();
    (void)c.command.go();
    const long changes = changesCounted();
    faults::reset();
    bool found = false;
    for (long n = 1; n <= changes && !found; ++n) {
      put(history);
      ASSERT_TRUE(cutAt(n, c.kept, c.keep, c.command.go)) << c.name << ", change " << n;
      const JournalVerdict v = verdictOnDisk();
      const Snapshot s = take();
      if (v.state != JournalVerdict::State::Unfinished || v.cut != c.cut ||
          recordsOf(s) != c.records) {
        continue;
      }
      found = true;
      if (c.cut == JournalVerdict::Cut::RunBeforeRecord) {
        EXPECT_GT(s.archive.size(), history.archive.size()) << c.name << ": nothing appended";
      }
      EXPECT_EQ(entriesOutside(), "") << c.name;
      std::printf("%s: power lost at change %ld of %ld, %s unfinished\n", c.name, n, changes,
                  cutName(v.cut));
      states.push_back({c.name, s});
    }
    ASSERT_TRUE(found) << c.name << ": no change of " << changes << " leaves " << cutName(c.cut)
                       << " unfinished";
  }

  // A field's write fails, so the run rolls back: its fields get their old
  // bytes back and its data is cut off; then the truncate that drops its
  // record from the journal fails too.
  {
    const char* name = "a run rolled back whose journal cannot drop its record";
    put(history);
    faults::reset();
    (void)runRepack();
    const long writes = faults::count(FileOp::Write);
    faults::reset();
    long fieldWrite = 0, truncates = 0;
    for (long n = 1; n <= writes && fieldWrite == 0; ++n) {
      put(history);
      faults::reset();
      faults::arm(FileOp::Write, n);
      CapturedRun run = runRepack();
      if (run.err.find("could not be pointed at its new data") != std::string::npos) {
        fieldWrite = n;
        truncates = faults::count(FileOp::Truncate);
      }
      faults::reset();
    }
    ASSERT_GT(fieldWrite, 0) << name << ": no write of " << writes << " is a field's";
    // The rollback's truncates: the journal's and the archive's. The one
    // whose failure leaves the run's record in the journal is the drop's.
    ASSERT_GE(truncates, 2) << name;
    long failing = 0;
    CapturedRun run;
    for (long t = 1; t <= truncates && failing == 0; ++t) {
      put(history);
      faults::reset();
      faults::arm(FileOp::Write, fieldWrite);
      faults::arm(FileOp::Truncate, t);
      run = runRepack();
      faults::reset();
      if (recordsOf(take()) == 3) failing = t;
    }
    ASSERT_GT(failing, 0) << name << ": no truncate of " << truncates << " is the journal's";
    EXPECT_EQ(run.status, 1) << name;
    const Snapshot s = take();
    // No field of the archive changed, and its data stays until the
    // record that describes it is gone; the journal still holds the third
    // run's whole record.
    EXPECT_SAME_BYTES(s.archive.substr(0, history.archive.size()), history.archive)
        << name << ": " << run.err;
    EXPECT_GT(s.archive.size(), history.archive.size()) << name << ": " << run.err;
    EXPECT_EQ(entriesOutside(), "") << name;
    const long truncatesFailing = failing;
    std::printf("%s: write %ld and truncate %ld failing\n", name, fieldWrite, truncatesFailing);
    states.push_back({name, s});
  }

  // From here on, no run adds anything of its own.
  fs::remove_all("gameFiles");
  HistoryCheck check(pristine);
  int points = 0;
  for (const State& state : states) {
    for (const Command& command : kRecovering) {
      const std::string row = state.name + ", then " + command.name;
      Tally tally;
      sweep(state.snapshot, command, check, &tally);
      points += tally.points;
      std::printf("%s: %d points, %d strand the history\n", row.c_str(), tally.points,
                  static_cast<int>(tally.stranded.size()));
      EXPECT_GE(tally.points, 10) << row;
      expectWhole(row, tally);
    }
  }
  std::printf("points tried: %d, leaving %d distinct archives and journals\n", points,
              static_cast<int>(check.distinct()));
  EXPECT_GT(points, 600);
  EXPECT_GT(check.distinct(), 30u);
}

// An undo and a restore of a history of two runs, each cut by a power loss
// at every change and with every call failing in turn: the intent each
// records first is what lets the next command finish it.
TEST_F(RecoveryTest, UndoAndRestoreCutAtEveryPointLeaveTheHistoryWhole) {
#ifdef _WIN32
  GTEST_SKIP() << "a staged power loss's exception is not reliable under Wine";
#endif
  fs::remove_all("gameFiles");
  HistoryCheck check(pristine);
  int points = 0;
  for (const Command& command : {kRecovering[1], kRecovering[2]}) {
    const std::string row = std::string(command.name) + " of two runs";
    Tally tally;
    sweep(history, command, check, &tally);
    points += tally.points;
    std::printf("%s: %d points, %d strand the history\n", row.c_str(), tally.points,
                static_cast<int>(tally.stranded.size()));
    EXPECT_GE(tally.points, 20) << row;
    expectWhole(row, tally);
  }
  std::printf("points tried: %d, leaving %d distinct archives and journals\n", points,
              static_cast<int>(check.distinct()));
  EXPECT_GT(points, 60);
  EXPECT_GT(check.distinct(), 8u);
}

}  // namespace
