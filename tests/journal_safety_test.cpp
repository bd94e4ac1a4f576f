// The journal never destroys data: no command cuts, overwrites or re-points
// what an entry points at, whatever happened to the journal or the archive
// since, and a --restore that succeeds gives back the archive the journal
// started from. Each way the journal once destroyed a mod is a row, then a
// random walk mixes them all.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <random>

#include "archive/journal.h"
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
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace fs = std::filesystem;

namespace {

// The names of the entries whose data lies past the end of the archive.
std::string entriesOutside(const std::string& path = kArchive) {
  return fixture::entriesOutside(path);
}

// A journal's header as repack writes it, with any original length.
std::string journalHeader(int64_t originalLength) {
  return encodeJournalHeader(originalLength, layout::kJournalVersion);
}

// The size of the header of a journal repack makes, where none was set
// aside before it.
const size_t kHeaderSize = layout::journalHeaderSize(layout::kJournalVersion, 0);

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
    ASSERT_EQ(runRepack().status, 0);
    writeFile("gameFiles/d/b", "bee");
    ASSERT_EQ(runRepack().status, 0);
  }

  // A run refused: nothing of it in the archive or the journal, and the
  // history still restores the original.
  void expectRefusedWithTheHistoryWhole(const CapturedRun& run, const char* message,
                                        const std::string& archive, const std::string& journal) {
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr(message));
    EXPECT_SAME_BYTES(readFile(kArchive), archive);
    EXPECT_SAME_BYTES(readFile(kJournal), journal);
    CapturedRun restore = runRestore();
    EXPECT_EQ(restore.status, 0) << restore.err;
    EXPECT_SAME_BYTES(readFile(kArchive), original);
    writeFile(kJournal, journal);
  }

  fixture::ScratchDir dir;
  std::string original;
};

// Each way that recovery once cut data an entry still pointed at: after
// the damage, the command refuses or cuts nothing, and leaves no entry
// pointing past the end.
TEST_F(JournalSafetyTest, NoCommandCutsDataThatAnEntryPointsAt) {
  using TB = TakeBackEvent;
  // What --undo and --restore tell: their event, and message what it
  // carries (the journal's verdict); a run's message is in what it prints.
  const struct {
    const char* name;
    std::function<void()> damage;
    std::function<CapturedRun()> command;
    int status;
    std::optional<TakeBackEvent> told;
    std::string message;
    bool changesNothing;  // the archive and the journal stay byte for byte
  } cases[] = {
      // The journal still describes the entries it recorded: they go back,
      // the other tool's entry and data stay.
      {"another tool's edit, then --undo", [] { fixture::anotherToolRepoints(kArchive, "d/c"); },
       [] { return runUndo(); }, 0, TB::UndoneKeepingLength, "", false},
      {"another tool's edit, then --restore", [] { fixture::anotherToolRepoints(kArchive, "d/c"); },
       [] { return runRestore(); }, 0, TB::RestoredNotOriginal, "", false},
      {"another tool's edit, then a run", [] { fixture::anotherToolRepoints(kArchive, "d/c"); },
       [] { return runRepack(); }, 0, std::nullopt, "no gameFiles/ folder", true},
      {"the journal truncated, then --restore", [] { fs::resize_file(kJournal, 100); },
       [] { return runRestore(); }, 1, TB::Stale, "", true},
      {"the journal truncated, then a run", [] { fs::resize_file(kJournal, 100); },
       [] { return runRepack(); }, 0, std::nullopt, "set aside as", false},
      {"a byte flipped in the first record, then a run",
       [] {
         std::string j = readFile(kJournal);
         j[kHeaderSize + 9] ^= 0x01;
         writeFile(kJournal, j);
       },
       [] { return runRepack(); }, 0, std::nullopt,
       "is damaged (its record 1 (at byte " + std::to_string(kHeaderSize) + ") fails its check",
       false},
      {"a journal of original length 0, then --restore",
       [] {
         // Whole and with a valid CRC, but its original lies inside the index.
         writeFile(kJournal, journalHeader(0));
       },
       [] { return runRestore(); }, 1, TB::Damaged, "ends inside the archive's index", true},
      // A kill between the journal's creation and its header left it.
      {"an empty journal, then --undo", [] { writeFile(kJournal, ""); }, [] { return runUndo(); },
       1, TB::NoJournal, "it is an empty file, left by a run cut short", true},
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
    if (c.told) {
      EXPECT_THAT(takeBackEvents(run), ElementsAre(*c.told)) << run.err;
      EXPECT_THAT(lastTold(run).why, HasSubstr(c.message));
      if (c.told == TB::UndoneKeepingLength || c.told == TB::RestoredNotOriginal) {
        // Another program's append keeps it, and keeps it from being the
        // original.
        EXPECT_EQ(lastTold(run).length, static_cast<int64_t>(archive.size()));
        EXPECT_EQ(lastTold(run).notOriginal.why, NotTheOriginal::Why::Edited);
        EXPECT_THAT(lastTold(run).notOriginal.others, ElementsAre("d/c"));
      }
    } else {
      EXPECT_THAT(run.out + run.err, HasSubstr(c.message));
    }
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
  Archive archive(faults::fileSystem());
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
  // The journal made whole and named, its folder synced: inside the copy.
  faults::armPowerLoss(7);
  bool crashed = false;
  try {
    (void)runRepack();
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
  EXPECT_THAT(takeBackEvents(restore),
              ElementsAre(TakeBackEvent::FinishedCutShort, TakeBackEvent::CutShortWasTheOne));
  EXPECT_EQ(restore.takeBack[0].why,
            "a run was cut short before it changed an entry; it is dropped");
  EXPECT_EQ(restore.takeBack[0].severity, Severity::Warning);
  EXPECT_EQ(restore.takeBack[1].length, static_cast<int64_t>(original.size()));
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
  EXPECT_THAT(takeBackEvents(restore), ElementsAre(TakeBackEvent::NothingToTakeBack));
  EXPECT_EQ(lastTold(restore).goal, TakeBackGoal::Restore);
  EXPECT_THAT(lastTold(restore).why,
              HasSubstr("the archive already is the original that the journal started from"));
  EXPECT_SAME_BYTES(readFile(kArchive), original);
  EXPECT_FALSE(fs::exists(kJournal));
}

// Where a journal exists and cannot take this run's record, the run adds
// nothing: otherwise the next command would cut the unrecorded run's data.
TEST_F(JournalSafetyTest, RunThatTheJournalCannotRecordAddsNothing) {
  writeFile("gameFiles/d/a", "first");
  ASSERT_EQ(runRepack().status, 0);
  const std::string afterFirst = readFile(kArchive);
  const std::string journal = readFile(kJournal);
  writeFile("gameFiles/d/b", "bee");  // 16 bytes once padded
  const int64_t record =              // b only, with its file
      layout::recordFixedSize(layout::kJournalVersion) +
      layout::fieldChangeSize(layout::kJournalVersion) + 4 + layout::kSourceSize;

  const struct {
    const char* name;
    std::function<void()> arrange;
    const char* message;
  } cases[] = {
      {"no room for the record beside the data", [&] { faults::pretendFreeSpace(16 + record - 1); },
       "not enough free space"},
      // The data's sync, then the record's.
      {"the record cannot be synced", [&] { faults::arm(FileOp::Sync, 2); },
       "the journal cannot record this run, so no entry was changed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(kArchive, afterFirst);
    faults::reset();
    c.arrange();
    CapturedRun run = runRepack();
    faults::reset();
    expectRefusedWithTheHistoryWhole(run, c.message, afterFirst, journal);
  }
}

#ifndef _WIN32
// A journal that may be read but not written refuses the run the same way.
TEST_F(JournalSafetyTest, ReadOnlyJournalRefusesTheRun) {
  writeFile("gameFiles/d/a", "first");
  ASSERT_EQ(runRepack().status, 0);
  const std::string afterFirst = readFile(kArchive);
  const std::string journal = readFile(kJournal);
  writeFile("gameFiles/d/b", "bee");
  chmod(kJournal.c_str(), 0444);
  // Root writes through a mode; an immutable file stops it too.
  if (access(kJournal.c_str(), W_OK) == 0 &&
      std::system(("chattr +i " + kJournal + " 2>/dev/null").c_str()) != 0) {
    chmod(kJournal.c_str(), 0644);
    GTEST_SKIP() << "a journal this user cannot write cannot be made here";
  }
  CapturedRun run = runRepack();
  (void)std::system(("chattr -i " + kJournal + " 2>/dev/null").c_str());
  chmod(kJournal.c_str(), 0644);
  expectRefusedWithTheHistoryWhole(run, "the journal cannot record this run", afterFirst, journal);
}
#endif

#ifndef _WIN32
// Two paths to one archive once kept two journals that cut each other's
// data.
TEST_F(JournalSafetyTest, EveryPathToTheArchiveFindsOneJournal) {
  fs::create_directory("elsewhere");
  fs::create_symlink("../" + std::string(kArchive), "elsewhere/link.cfsi");
  writeFile("gameFiles/d/a", "first");
  ASSERT_EQ(runRepack().status, 0);
  writeFile("gameFiles/d/b", "bee");
  CapturedRun run = runRepack("elsewhere/link.cfsi");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(fs::exists("elsewhere/link.cfsi.journal"));
  writeFile("gameFiles/d/c", "sea");
  ASSERT_EQ(runRepack().status, 0);
  EXPECT_EQ(entriesOutside(), "");
  CapturedRun undo = runUndo("elsewhere/link.cfsi");
  EXPECT_EQ(undo.status, 0) << undo.err;
  EXPECT_THAT(takeBackEvents(undo), ElementsAre(TakeBackEvent::Undone));
  EXPECT_EQ(undo.takeBackReport.entries, 1u);
  CapturedRun restore = runRestore();
  EXPECT_EQ(restore.status, 0) << restore.err;
  EXPECT_THAT(takeBackEvents(restore), ElementsAre(TakeBackEvent::Restored));
  EXPECT_EQ(restore.takeBackReport.entries, 2u);
  EXPECT_EQ(restore.takeBackReport.runs, 2u);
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

// Random sequences of runs, undos, restores, commands cut by a power loss
// (a run, or the recovery that the next command makes), other programs'
// appends and re-points, in-place overwrites of originals, runs through a
// second name of the file, unreadable journals, and journal truncations
// and bit flips. After every command: no entry points past the end unless
// one did before; a --restore that exits 0 and calls the archive the
// original leaves it byte for byte as the journal found it, and never
// where that journal began beside one set aside; a failed --undo or
// --restore, and any command refused for its journal, changed nothing.
TEST_F(JournalSafetyTest, RandomHistoriesNeverLoseData) {
  const char* names[] = {"d/a", "d/b", "d/c"};
  // Where each entry's original data lies in the archive.
  std::vector<int64_t> originalData;
  {
    Archive pristine(faults::fileSystem());
    ASSERT_TRUE(fixture::openAndLoad(pristine, kArchive, File::Access::Read).ok());
    for (const IndexEntry& e : pristine.entries()) originalData.push_back(pristine.dataPosition(e));
  }
  auto staleCount = [] {
    return static_cast<size_t>(std::count_if(
        fs::directory_iterator("."), fs::directory_iterator{}, [](const fs::directory_entry& e) {
          return e.path().filename().string().find(".stale") != std::string::npos;
        }));
  };
  // Whether any entry of the archive's bytes covers the byte at.
  auto covered = [](const std::string& bytes, int64_t at) {
    writeFile("probe.cfsi", bytes);
    Archive probe(faults::fileSystem());
    if (!fixture::openAndLoad(probe, "probe.cfsi", File::Access::Read).ok()) return true;
    for (const IndexEntry& e : probe.entries()) {
      const int64_t from = probe.dataPosition(e);
      if (e.size > 0 && at >= from && at < from + static_cast<int64_t>(e.size)) return true;
    }
    return false;
  };
  int commands = 0, claims = 0, refusals = 0;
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
    bool originAside = false;       // that journal began where another was set aside
    std::string log;
    for (int step = 0; step < 30; ++step) {
      const int op = pick(14);
      const std::string before = readFile(kArchive);
      const bool hadJournal = fs::exists(kJournal);
      const std::string journalBefore = hadJournal ? readFile(kJournal) : "";
      const size_t stale = staleCount();
      CapturedRun run;
      bool command = true;
      bool unreadable = false;  // the command could not read the journal
      bool cut = false;         // the command was cut by a power loss
      if (op <= 2) {
        writeFile(std::string("gameFiles/") + names[pick(3)],
                  std::string(static_cast<size_t>(1 + pick(40)), static_cast<char>('a' + step)));
        run = runRepack();
        log += " run";
      } else if (op == 3) {
        run = runUndo();
        log += " undo";
      } else if (op == 4) {
        run = runRestore();
        log += " restore";
#ifndef _WIN32
      } else if (op == 5 || op == 10) {
        // A run with a new file, or the next command's own recovery.
        const int which = op == 5 ? 0 : pick(3);
        if (op == 5) {
          writeFile(std::string("gameFiles/") + names[pick(3)],
                    std::string(static_cast<size_t>(1 + pick(3000)), 'p'));
        }
        faults::reset();
        faults::armPowerLoss(1 + pick(12));
        try {
          run = which == 0 ? runRepack() : which == 1 ? runUndo() : runRestore();
        } catch (const faults::PowerLoss&) {
        }
        faults::losePower(static_cast<faults::Kept>(pick(4)), static_cast<size_t>(pick(3)));
        faults::reset();
        log += which == 0 ? " cut-run" : which == 1 ? " cut-undo" : " cut-restore";
        cut = true;  // judged by the commands after it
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
      } else if (op == 11) {
        // Another program writes over an entry's original data in place,
        // where no entry points now: only the journal still knows it.
        const int64_t at = originalData[static_cast<size_t>(pick(3))];
        if (covered(before, at)) continue;
        std::string bytes = before;
        bytes[static_cast<size_t>(at)] ^= 0x20;
        writeFile(kArchive, bytes);
        // Where the journal's original had no entry there either, it is
        // the same archive to it.
        if (!covered(origin, at) && static_cast<size_t>(at) < origin.size()) {
          origin[static_cast<size_t>(at)] ^= 0x20;
        }
        command = false;
        log += " overwrite-original";
#ifndef _WIN32
      } else if (op == 12) {
        // A second name of the file, with no journal beside it.
        fs::create_hard_link(kArchive, "other.cfsi");
        writeFile(std::string("gameFiles/") + names[pick(3)], "via another name");
        run = runRepack("other.cfsi");
        fs::remove("other.cfsi");
        EXPECT_FALSE(fs::exists("other.cfsi.journal")) << log;
        fs::remove("other.cfsi.journal");
        log += " link-run";
#endif
      } else if (op == 13 && hadJournal && !journalBefore.empty()) {
        // The journal's first read fails (EIO), for a run, an undo or a
        // restore.
        const int which = pick(3);
        faults::reset();
        faults::beforeRead(kJournal, 1, [] { faults::arm(FileOp::Read, 1); });
        run = which == 0 ? runRepack() : which == 1 ? runUndo() : runRestore();
        faults::reset();
        unreadable = true;
        log += which == 0   ? " unreadable-run"
               : which == 1 ? " unreadable-undo"
                            : " unreadable-restore";
      } else {
        continue;
      }
      if (!command) continue;
      SCOPED_TRACE(log);
      const std::string now = readFile(kArchive);
      const bool journalNow = fs::exists(kJournal);
      const std::string journalAfter = journalNow ? readFile(kJournal) : "";
      // No entry points past the end, unless one did before.
      const std::string outside = entriesOutside();
      if (!outside.empty()) {
        fs::path saved = fs::path(".") / "before.cfsi";
        writeFile(saved, before);
        EXPECT_NE(entriesOutside(saved.string()), "") << "now outside: " << outside << run.err;
      }
      // A journal this command began started from the archive as the
      // command found it, at the length its header holds, and says whether
      // one was set aside as it began.
      const JournalContents contents = parseJournal(journalAfter);
      if (journalNow && contents.reading == JournalContents::Reading::Whole &&
          (!hadJournal || staleCount() > stale ||
           journalAfter.substr(0, 16) != journalBefore.substr(0, 16))) {
        origin =
            before.substr(0, static_cast<size_t>(std::min<int64_t>(
                                 contents.originalLength, static_cast<int64_t>(before.size()))));
        originAside = contents.marked();
        // A journal set aside is named in the new one's header, and is
        // there under that name.
        if (!contents.beginning.setAside.empty()) {
          EXPECT_TRUE(fs::exists(contents.beginning.setAside)) << run.err;
        }
      }
      if (cut) continue;
      ++commands;
      if (unreadable) {
        // Never judged, so never acted on.
        ++refusals;
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_THAT(run.err, HasSubstr("cannot be read")) << run.err;
        EXPECT_SAME_BYTES(now, before) << run.err;
        EXPECT_EQ(journalAfter, journalBefore) << run.err;
        continue;
      }
      const bool claimsOriginal = callsItTheOriginal(run);
      if (op == 4 && claimsOriginal) {
        ++claims;
        EXPECT_FALSE(originAside) << run.out;
        EXPECT_SAME_BYTES(now, origin) << run.out << run.err;
      }
      // Unless it finished what a command before it had cut short.
      const std::vector<TakeBackEvent> told = takeBackEvents(run);
      const bool finished =
          std::find(told.begin(), told.end(), TakeBackEvent::FinishedCutShort) != told.end();
      if ((op == 3 || op == 4) && run.status != 0 && !finished) {
        EXPECT_SAME_BYTES(now, before) << run.err;
        EXPECT_EQ(journalAfter, journalBefore) << run.err;
      }
      if (op == 12 && !hadJournal) {
        // Refused: the file had two names and none of them a journal.
        ++refusals;
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_SAME_BYTES(now, before) << run.err;
      }
    }
  }
  std::printf("commands checked: %d, restores that said original: %d, refusals: %d\n", commands,
              claims, refusals);
  EXPECT_GT(commands, 400);
  EXPECT_GT(claims, 10);
  EXPECT_GT(refusals, 20);
}

}  // namespace
