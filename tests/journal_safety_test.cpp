// The journal never destroys data: no command cuts, overwrites or re-points
// what an entry points at, whatever happened to the journal or the archive
// since, and a --restore that succeeds gives back the archive the journal
// started from. Each way the journal once destroyed a mod is a row, then a
// random walk mixes them all.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>

#include "archive/layout.h"
#include "tests/captured_run.h"
#include "tests/fault.h"
#include "tests/fixture.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

using fixture::readFile;
using fixture::writeFile;
using ::testing::HasSubstr;

namespace fs = std::filesystem;

namespace {

// The names of the entries whose data lies past the end of the archive.
std::string entriesOutside(const std::string& path = kArchive) {
  Archive archive;
  if (!fixture::openAndLoad(archive, path, File::Access::Read).ok()) return "(does not load)";
  int64_t length = 0;
  if (!archive.length(&length).ok()) return "(no length)";
  std::string names;
  for (const IndexEntry& e : archive.entries()) {
    if (e.size > 0 && archive.dataPosition(e) + static_cast<int64_t>(e.size) > length) {
      names += std::string(archive.nameOf(e)) + " ";
    }
  }
  return names;
}

// A journal's header as repack writes it, with any original length.
std::string journalHeader(int64_t originalLength) {
  uint8_t h[layout::kJournalHeaderSize];
  std::copy(layout::kJournalMagic, layout::kJournalMagic + 4, h);
  layout::encodeFixed32(h + 4, layout::kJournalVersion);
  layout::encodeFixed64(h + 8, static_cast<uint64_t>(originalLength));
  layout::encodeFixed32(h + 16, layout::crc32(h, 16));
  return std::string(reinterpret_cast<char*>(h), sizeof h);
}

class JournalSafetyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    faults::reset();
    original = fixture::threeEntries();
    writeFile(kArchive, original);
  }
  void TearDown() override { faults::reset(); }

  // Two runs: a, then b (a is unchanged then, and not recorded again).
  void twoRuns() {
    writeFile("gameFiles/d/a", "first");
    ASSERT_EQ(runPatch().status, 0);
    writeFile("gameFiles/d/b", "bee");
    ASSERT_EQ(runPatch().status, 0);
  }

  fixture::ScratchDir dir;
  std::string original;
};

// Each way that recovery once cut data an entry still pointed at: after
// the damage, the command refuses or cuts nothing, and leaves no entry
// pointing past the end.
TEST_F(JournalSafetyTest, NoCommandCutsDataThatAnEntryPointsAt) {
  const struct {
    const char* name;
    std::function<void()> damage;
    std::function<CapturedRun()> command;
    int status;
    const char* message;
    bool changesNothing;  // the archive and the journal stay byte for byte
  } cases[] = {
      {"another tool's edit, then --undo", [] { fixture::anotherToolRepoints(kArchive, "d/c"); },
       [] { return runUndo(); }, 1, "d/c points at data up to byte", true},
      {"another tool's edit, then --restore", [] { fixture::anotherToolRepoints(kArchive, "d/c"); },
       [] { return runRestore(); }, 1, "another program pointed it there", true},
      {"another tool's edit, then a run", [] { fixture::anotherToolRepoints(kArchive, "d/c"); },
       [] { return runPatch(); }, 0, "set aside as", false},
      {"the journal truncated, then --restore", [] { fs::resize_file(kJournal, 100); },
       [] { return runRestore(); }, 1, "no longer matches", true},
      {"the journal truncated, then a run", [] { fs::resize_file(kJournal, 100); },
       [] { return runPatch(); }, 0, "set aside as", false},
      {"a byte flipped in the first record, then a run",
       [] {
         std::string j = readFile(kJournal);
         j[layout::kJournalHeaderSize + 9] ^= 0x01;
         writeFile(kJournal, j);
       },
       [] { return runPatch(); }, 0, "is damaged (its record 1 (at byte 20) fails its check",
       false},
      {"a journal of original length 0, then --restore",
       [] {
         // Whole and with a valid CRC, but its original lies inside the index.
         writeFile(kJournal, journalHeader(0));
       },
       [] { return runRestore(); }, 1, "ends inside the archive's index", true},
      {"an empty journal, then --undo", [] { writeFile(kJournal, ""); }, [] { return runUndo(); },
       1, "is damaged (it is empty)", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all("gameFiles");
    fs::remove(kJournal);
    for (const auto& e : fs::directory_iterator(".")) {
      if (e.path().filename().string().find(".stale") != std::string::npos) fs::remove(e.path());
    }
    writeFile(kArchive, original);
    twoRuns();
    fs::remove_all("gameFiles");  // the run afterwards adds nothing of its own
    c.damage();
    const std::string archive = readFile(kArchive);
    const std::string journal = readFile(kJournal);
    CapturedRun run = c.command();
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_THAT(run.err, HasSubstr(c.message));
    EXPECT_EQ(entriesOutside(), "");
    // Nothing is ever cut: what another tool or a run appended stays.
    EXPECT_EQ(readFile(kArchive).size(), archive.size());
    if (c.changesNothing) {
      EXPECT_SAME_BYTES(readFile(kArchive), archive);
      EXPECT_SAME_BYTES(readFile(kJournal), journal);
    }
  }
}

// unpack --check and repack --restore give the one answer.
TEST_F(JournalSafetyTest, CheckAndRestoreAgreeOnAFieldChangedOutside) {
  twoRuns();
  // Another tool points a, which the first run wrote, at two bytes of c:
  // its fields hold neither what the runs left nor its original.
  Archive archive;
  ASSERT_TRUE(fixture::openAndLoad(archive, kArchive, File::Access::Read).ok());
  const int64_t fieldsA = archive.entries()[0].indexPos;
  archive.close();
  std::string bytes = readFile(kArchive);
  bytes.replace(static_cast<size_t>(fieldsA), 8, fixture::le32(2) + fixture::le32(2));
  writeFile(kArchive, bytes);
  CapturedRun check = runCheck();
  EXPECT_EQ(check.status, 1);
  EXPECT_THAT(check.out, HasSubstr("journal: stale"));
  CapturedRun restore = runRestore();
  EXPECT_EQ(restore.status, 1);
  EXPECT_SAME_BYTES(readFile(kArchive), bytes);
}

// A first run killed before its record left its data behind for good, and
// --restore later called it the original.
TEST_F(JournalSafetyTest, RunKilledBeforeItsRecordIsCutBackAndRestoreGivesTheOriginal) {
  writeFile("gameFiles/d/a", std::string(3 << 20, 'k'));  // several copy blocks
  faults::reset();
  faults::armPowerLoss(6);  // the header and its syncs made, inside the copy
  bool crashed = false;
  try {
    (void)runPatch();
  } catch (const faults::PowerLoss&) {
    crashed = true;
  }
  faults::losePower(faults::Kept::Prefix, 2);  // part of the copy reached the disk
  faults::reset();
  ASSERT_TRUE(crashed);
  ASSERT_GT(readFile(kArchive).size(), original.size());
  ASSERT_TRUE(fs::exists(kJournal));
  CapturedRun restore = runRestore();
  EXPECT_EQ(restore.status, 0) << restore.err;
  EXPECT_THAT(restore.err,
              HasSubstr("a run was cut short before it changed an entry; it is dropped"));
  EXPECT_SAME_BYTES(readFile(kArchive), original);
  EXPECT_FALSE(fs::exists(kJournal));
}

// The game's file check put the original back: there is nothing to take
// back, and saying so is a success.
TEST_F(JournalSafetyTest, RestoreOfAnArchiveThatIsTheOriginalAgainSucceeds) {
  twoRuns();
  writeFile(kArchive, original);
  CapturedRun restore = runRestore();
  EXPECT_EQ(restore.status, 0) << restore.err;
  EXPECT_THAT(restore.out, HasSubstr("restored: nothing to take back: the archive already is the "
                                     "original that the journal started from"));
  EXPECT_SAME_BYTES(readFile(kArchive), original);
  EXPECT_FALSE(fs::exists(kJournal));
}

// Where a journal exists and cannot take this run's record, the run adds
// nothing: otherwise the next command would cut the unrecorded run's data.
TEST_F(JournalSafetyTest, RunThatTheJournalCannotRecordAddsNothing) {
  writeFile("gameFiles/d/a", "first");
  ASSERT_EQ(runPatch().status, 0);
  const std::string afterFirst = readFile(kArchive);
  const std::string journal = readFile(kJournal);
  writeFile("gameFiles/d/b", "bee");  // 16 bytes once padded
  const int64_t record =              // b only, with its file
      layout::recordFixedSize(2) + layout::fieldChangeSize(2) + 4 + layout::kSourceSize;

  const struct {
    const char* name;
    std::function<bool()> arrange;  // false: cannot be arranged here
    const char* message;
  } cases[] = {
      {"no room for the record beside the data",
       [&] {
         faults::pretendFreeSpace(16 + record - 1);
         return true;
       },
       "not enough free space"},
      {"the record cannot be synced",
       [&] {
         // The data's sync, then the record's.
         faults::arm(FileOp::Sync, 2);
         return true;
       },
       "the journal cannot record this run, so no entry was changed"},
#ifndef _WIN32
      {"a read-only journal",
       [&] {
         chmod(kJournal.c_str(), 0444);
         // Root writes through a mode; an immutable file stops it too.
         if (access(kJournal.c_str(), W_OK) == 0 &&
             std::system(("chattr +i " + kJournal + " 2>/dev/null").c_str()) != 0) {
           return false;
         }
         return true;
       },
       "the journal cannot record this run"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(kArchive, afterFirst);
    faults::reset();
    if (!c.arrange()) {
      std::printf("%s: cannot be arranged here, skipped\n", c.name);
      continue;
    }
    CapturedRun run = runPatch();
    faults::reset();
#ifndef _WIN32
    (void)std::system(("chattr -i " + kJournal + " 2>/dev/null").c_str());
    chmod(kJournal.c_str(), 0644);
#endif
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr(c.message));
    EXPECT_SAME_BYTES(readFile(kArchive), afterFirst);
    EXPECT_SAME_BYTES(readFile(kJournal), journal);
    // The history stays whole: the original comes back.
    CapturedRun restore = runRestore();
    EXPECT_EQ(restore.status, 0) << restore.err;
    EXPECT_SAME_BYTES(readFile(kArchive), original);
    writeFile(kJournal, journal);
  }
}

#ifndef _WIN32
// Two paths to one archive once kept two journals that cut each other's
// data.
TEST_F(JournalSafetyTest, EveryPathToTheArchiveFindsOneJournal) {
  fs::create_directory("elsewhere");
  fs::create_symlink("../" + std::string(kArchive), "elsewhere/link.cfsi");
  writeFile("gameFiles/d/a", "first");
  ASSERT_EQ(runPatch().status, 0);
  writeFile("gameFiles/d/b", "bee");
  CapturedRun run = runPatch("elsewhere/link.cfsi");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(fs::exists("elsewhere/link.cfsi.journal"));
  writeFile("gameFiles/d/c", "sea");
  ASSERT_EQ(runPatch().status, 0);
  EXPECT_EQ(entriesOutside(), "");
  CapturedRun undo = runUndo("elsewhere/link.cfsi");
  EXPECT_EQ(undo.status, 0) << undo.err;
  EXPECT_THAT(undo.out, HasSubstr("undone: the last run, 1 entry"));
  CapturedRun restore = runRestore();
  EXPECT_EQ(restore.status, 0) << restore.err;
  EXPECT_THAT(restore.out, HasSubstr("restored: 2 entries of 2 runs"));
  EXPECT_SAME_BYTES(readFile(kArchive), original);
}
#endif

// A game folder moved with its journal (another drive, a backup copy) still
// undoes and restores: lengths and fields decide, not the file's identity.
TEST_F(JournalSafetyTest, ArchiveCopiedWithItsJournalStillRestores) {
  twoRuns();
  fs::create_directory("copy");
  fs::copy_file(kArchive, "copy/game.cfsi");
  fs::copy_file(kJournal, "copy/game.cfsi.journal");
  CapturedRun restore = runRestore("copy/game.cfsi");
  EXPECT_EQ(restore.status, 0) << restore.err;
  EXPECT_SAME_BYTES(readFile("copy/game.cfsi"), original);
}

// Random sequences of runs, undos, restores, runs cut by a power loss,
// other programs' appends and re-points, and journal truncations and bit
// flips. After every command: no entry points past the end unless one did
// before; a --restore that exits 0 gives the archive the journal started
// from; a failed --undo or --restore changed nothing.
TEST_F(JournalSafetyTest, RandomHistoriesNeverLoseData) {
  const char* names[] = {"d/a", "d/b", "d/c"};
  int commands = 0;
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    fs::remove_all("gameFiles");
    for (const auto& e : fs::directory_iterator(".")) {
      if (e.path().filename().string().rfind(kJournal, 0) == 0) fs::remove(e.path());
    }
    writeFile(kArchive, original);
    std::string origin = original;  // what the journal started from
    std::string log;
    for (int step = 0; step < 30; ++step) {
      const int op = pick(10);
      const std::string before = readFile(kArchive);
      const bool hadJournal = fs::exists(kJournal);
      const std::string header =
          hadJournal ? readFile(kJournal).substr(0, layout::kJournalHeaderSize) : "";
      const size_t stale = static_cast<size_t>(std::count_if(
          fs::directory_iterator("."), fs::directory_iterator{}, [](const fs::directory_entry& e) {
            return e.path().filename().string().find(".stale") != std::string::npos;
          }));
      const std::string journalBefore = hadJournal ? readFile(kJournal) : "";
      CapturedRun run;
      bool command = true;
      if (op <= 2) {
        writeFile(std::string("gameFiles/") + names[pick(3)],
                  std::string(static_cast<size_t>(1 + pick(40)), static_cast<char>('a' + step)));
        run = runPatch();
        log += " run";
      } else if (op == 3) {
        run = runUndo();
        log += " undo";
      } else if (op == 4) {
        run = runRestore();
        log += " restore";
#ifndef _WIN32
      } else if (op == 5) {
        writeFile(std::string("gameFiles/") + names[pick(3)],
                  std::string(static_cast<size_t>(1 + pick(3000)), 'p'));
        faults::reset();
        faults::armPowerLoss(1 + pick(12));
        try {
          run = runPatch();
        } catch (const faults::PowerLoss&) {
        }
        faults::losePower(static_cast<faults::Kept>(pick(4)), static_cast<size_t>(pick(3)));
        faults::reset();
        log += " cut-run";
#endif
      } else if (op == 6) {
        fixture::anotherToolRepoints(kArchive, names[pick(3)]);
        command = false;
        log += " other-tool";
      } else if (op == 7) {
        writeFile(kArchive, before + std::string(static_cast<size_t>(1 + pick(40)), 'j'));
        command = false;
        log += " append";
      } else if (op == 8 && hadJournal) {
        fs::resize_file(kJournal,
                        static_cast<uintmax_t>(pick(static_cast<int>(journalBefore.size()) + 1)));
        command = false;
        log += " truncate-journal";
      } else if (op == 9 && hadJournal && !journalBefore.empty()) {
        std::string j = journalBefore;
        j[static_cast<size_t>(pick(static_cast<int>(j.size())))] ^= static_cast<char>(1 << pick(8));
        writeFile(kJournal, j);
        command = false;
        log += " flip-journal";
      } else {
        continue;
      }
      if (!command) continue;
      ++commands;
      SCOPED_TRACE(log);
      const std::string now = readFile(kArchive);
      // No entry points past the end, unless one did before.
      const std::string outside = entriesOutside();
      if (!outside.empty()) {
        fs::path saved = fs::path(".") / "before.cfsi";
        writeFile(saved, before);
        EXPECT_NE(entriesOutside(saved.string()), "") << "now outside: " << outside << run.err;
      }
      // A journal made by this command started from the archive as the
      // command found it, at the length its header holds.
      const bool journalNow = fs::exists(kJournal);
      const size_t staleNow = static_cast<size_t>(std::count_if(
          fs::directory_iterator("."), fs::directory_iterator{}, [](const fs::directory_entry& e) {
            return e.path().filename().string().find(".stale") != std::string::npos;
          }));
      if (journalNow && (!hadJournal || staleNow > stale ||
                         readFile(kJournal).substr(0, layout::kJournalHeaderSize) != header)) {
        const std::string j = readFile(kJournal);
        if (j.size() >= layout::kJournalHeaderSize) {
          const int64_t length = static_cast<int64_t>(
              layout::decodeFixed64(reinterpret_cast<const uint8_t*>(j.data()) + 8));
          origin = before.substr(0, static_cast<size_t>(std::min<int64_t>(
                                        length, static_cast<int64_t>(before.size()))));
        }
      }
      if (op == 4 && run.status == 0) {
        EXPECT_SAME_BYTES(now, origin) << run.out << run.err;
      }
      if ((op == 3 || op == 4) && run.status != 0) {
        EXPECT_SAME_BYTES(now, before) << run.err;
        EXPECT_EQ(journalNow ? readFile(kJournal) : "", journalBefore) << run.err;
      }
    }
  }
  std::printf("commands checked: %d\n", commands);
  EXPECT_GT(commands, 500);
}

}  // namespace
