// --restore says "original" only for what it proved: every way it once
// called a modded archive the original, or lost the original for good, is
// a row here. Each command that cannot prove what it would give back
// refuses, changes nothing and keeps the journal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "archive/journal.h"
#include "archive/layout.h"
#include "tests/captured_run.h"
#include "tests/fault.h"
#include "tests/fixture.h"

using fixture::readFile;
using fixture::writeFile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace fs = std::filesystem;

namespace {

CapturedRun runOriginals(const std::string& folder) {
  return runExtract(folder, kArchive, {}, true);
}

class RestoreProofTest : public ::testing::Test {
 protected:
  void SetUp() override {
    faults::reset();
    original = fixture::threeEntries();
    writeFile(kArchive, original);
    // Two runs: a, then b.
    writeFile("gameFiles/d/a", "first");
    EXPECT_EQ(runRepack().status, 0);
    writeFile("gameFiles/d/b", "bee");
    EXPECT_EQ(runRepack().status, 0);
  }
  void TearDown() override { faults::reset(); }

  // Where the entry called name points in the pristine archive.
  int64_t originalDataOf(const std::string& name) const {
    writeFile("pristine.cfsi", original);
    Archive a(faults::fileSystem());
    EXPECT_TRUE(fixture::openAndLoad(a, "pristine.cfsi", File::Access::Read).ok());
    for (const IndexEntry& e : a.entries()) {
      if (a.nameOf(e) == name) return a.dataPosition(e);
    }
    return -1;
  }

  // The journal with the first record's first field made to say that its
  // entry held before other fields, its checks made to hold again.
  std::string craftedJournal(EntryFields before) const {
    JournalContents j = parseJournal(readFile(kJournal));
    EXPECT_EQ(j.reading, JournalContents::Reading::Whole);
    j.records[0].fields[0].before = before;
    std::string bytes = encodeJournalHeader(j.originalLength, j.version, j.beginning);
    for (const JournalRecord& r : j.records) bytes += encodeJournalRecord(r, j.version);
    return bytes;
  }

  fixture::ScratchDir dir;
  std::string original;
};

// Each arranged state refuses the command: exit 1, the archive and the
// journal byte for byte as they were, no journal set aside.
TEST_F(RestoreProofTest, WhatCannotBeProvenIsRefusedWhole) {
  const int64_t dataB = originalDataOf("d/b");
  // The game's updater rewrote b in place: the length and the fields are
  // the original's, the bytes are not.
  const auto updateInPlace = [&] {
    std::string updated = original;
    updated.replace(static_cast<size_t>(dataB), 3, "XYZ");
    writeFile(kArchive, updated);
  };
  // Another program wrote over b's original after the run replaced it.
  const auto overwriteB = [&] {
    std::string bytes = readFile(kArchive);
    bytes.replace(static_cast<size_t>(dataB), 3, "xyz");
    writeFile(kArchive, bytes);
  };
  using TB = TakeBackEvent;
  using EX = ExportEvent;
  using Code = Status::Code;
  const auto none = std::nullopt;
  // The refusal each command tells: for --undo, --restore and --export
  // their event and its code, and message what it carries (the entry it
  // names, the journal's verdict); for the others, message is in what
  // they print.
  const struct {
    const char* name;
    std::function<void()> arrange;
    std::function<CapturedRun()> command;
    std::optional<TakeBackEvent> takeBack;
    std::optional<ExportEvent> exported;
    Status::Code code;
    const char* message;
  } cases[] = {
      // The game's updater rewrote an entry in place: the length and the
      // fields are the original's, the bytes are not.
      {"an update in place, then --restore", updateInPlace, [] { return runRestore(); },
       TB::OriginalsChanged, none, Code::Stale, "d/b: its original's data"},
      {"an update in place, then --undo", updateInPlace, [] { return runUndo(); },
       TB::OriginalsChanged, none, Code::Stale, "d/b: its original's data"},
      // Another program wrote over an original after it was replaced.
      {"an original overwritten, then --restore", overwriteB, [] { return runRestore(); },
       TB::NotAsRecorded, none, Code::Stale,
       "d/b: its original's data no longer matches the fingerprint the journal kept"},
      {"an original overwritten, then --undo (which puts b's back)", overwriteB,
       [] { return runUndo(); }, TB::NotAsRecorded, none, Code::Stale, "d/b: its original's data"},
      {"an original overwritten, then --originals", overwriteB, [] { return runOriginals("orig"); },
       none, none, Code::Ok, "no longer what the journal kept (d/b"},
      {"an original overwritten, then --export", overwriteB, [] { return runExport("patch"); },
       none, EX::OriginalsChanged, Code::Stale, "d/b: its original's data"},
      {"an original overwritten, then --check", overwriteB, [] { return runCheck(); }, none, none,
       Code::Ok, "d/b: its original's data no longer matches"},
      // A journal whose checks hold, but whose recorded old fields are not
      // what the entry held.
      {"a crafted journal: a's original past the end, then --restore",
       [&] {
         writeFile(kJournal, craftedJournal({1000, 3}));
       },
       [] { return runRestore(); }, TB::Stale, none, Code::Stale, "past byte"},
      {"a crafted journal: a's original on b's data, then --restore",
       [&] {
         writeFile(kJournal, craftedJournal({1, 3}));
       },
       [] { return runRestore(); }, TB::NotAsRecorded, none, Code::Stale,
       "d/a: its original's data no longer matches the fingerprint"},
      // A journal that cannot be read is never judged, so never set aside.
      {"an unreadable journal, then a run",
       [] { faults::beforeRead(kJournal, 1, [] { faults::arm(FileOp::Read, 1); }); },
       [] { return runRepack(); }, none, none, Code::Ok, "00000000.cfsi.journal cannot be read"},
      {"an unreadable journal, then --restore",
       [] { faults::beforeRead(kJournal, 1, [] { faults::arm(FileOp::Read, 1); }); },
       [] { return runRestore(); }, TB::Unreadable, none, Code::IOError,
       "00000000.cfsi.journal: read failed"},
  };
  const std::string twoRuns = readFile(kArchive);
  const std::string journal = readFile(kJournal);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(kArchive, twoRuns);
    writeFile(kJournal, journal);
    fs::remove(kJournal + ".stale");
    fs::remove_all("orig");
    fs::remove_all("patch");
    writeFile("gameFiles/d/c", "sea");  // a run would have something to add
    c.arrange();
    const std::string archive = readFile(kArchive);
    const std::string journalNow = readFile(kJournal);
    CapturedRun run = c.command();
    faults::reset();
    fs::remove("gameFiles/d/c");
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    if (c.takeBack) {
      // One refusal, and nothing else.
      EXPECT_THAT(takeBackEvents(run), ElementsAre(*c.takeBack)) << run.err;
      const TakeBackOutcome told = lastTold(run);
      EXPECT_EQ(told.severity, Severity::Error);
      EXPECT_EQ(told.status.code(), c.code);
      EXPECT_EQ(run.takeBackReport.status.code(), c.code);
      EXPECT_EQ(told.subject, kArchive);
      std::string carried = told.why;
      for (const std::string& name : told.entryNames) carried += "\n" + name;
      EXPECT_THAT(carried, HasSubstr(c.message));
      if (!told.entryNames.empty()) {
        EXPECT_EQ(told.entryNames.size(), 1u);
      }
    } else if (c.exported) {
      EXPECT_THAT(exportEvents(run), ElementsAre(*c.exported)) << run.err;
      ASSERT_FALSE(run.exported.empty());
      const ExportOutcome& told = run.exported.back();
      EXPECT_EQ(told.severity, Severity::Error);
      EXPECT_EQ(told.status.code(), c.code);
      EXPECT_EQ(run.exportReport.status.code(), c.code);
      EXPECT_EQ(told.entries, 1u);
      EXPECT_THAT(told.name, HasSubstr(c.message));
    } else {
      EXPECT_THAT(run.err, HasSubstr(c.message)) << run.out;
    }
    EXPECT_THAT(run.out, Not(HasSubstr("its original")));
    EXPECT_THAT(run.out, Not(HasSubstr("is the original")));
    EXPECT_SAME_BYTES(readFile(kArchive), archive);
    EXPECT_SAME_BYTES(readFile(kJournal), journalNow);
    EXPECT_FALSE(fs::exists(kJournal + ".stale"));
    EXPECT_FALSE(fs::exists("orig/d/b"));
    EXPECT_FALSE(fs::exists("patch/repack-patch.txt"));
  }
}

// Another program appended and pointed an entry the modder never touched
// at its data: the journal keeps describing the modder's entries, a later
// run records the append, --undo and --restore put back exactly the
// modder's, leave the other program's, and say so.
TEST_F(RestoreProofTest, AnotherProgramsEditKeepsTheModdersHistory) {
  fixture::anotherToolRepoints(kArchive, "d/c");
  const std::string others = fixture::dataOf(kArchive, "d/c");
  CapturedRun run = runRepack();  // finds a and b unchanged
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.err, Not(HasSubstr("set aside")));
  CapturedRun list = runList();
  EXPECT_THAT(list.out, HasSubstr("d/a\t5\t"));
  for (const char* name : {"d/a", "d/b"}) {
    const size_t at = list.out.find(std::string(name) + "\t");
    ASSERT_NE(at, std::string::npos) << name;
    EXPECT_EQ(list.out.substr(list.out.find('\n', at) - 16, 16), "modded\tgameFiles") << name;
  }
  EXPECT_EQ(runCheck().status, 0);

  // A run after the edit: its record follows the other program's append.
  writeFile("gameFiles/d/a", "third");
  ASSERT_EQ(runRepack().status, 0);
  CapturedRun undo = runUndo();
  EXPECT_EQ(undo.status, 0) << undo.err;
  EXPECT_EQ(fixture::dataOf(kArchive, "d/a"), "first");

  CapturedRun restore = runRestore();
  EXPECT_EQ(restore.status, 0) << restore.err;
  EXPECT_THAT(takeBackEvents(restore), ElementsAre(TakeBackEvent::RestoredNotOriginal));
  EXPECT_EQ(restore.takeBackReport.entries, 2u);
  EXPECT_EQ(restore.takeBackReport.runs, 2u);
  EXPECT_EQ(lastTold(restore).notOriginal.why, NotTheOriginal::Why::Edited);
  EXPECT_THAT(lastTold(restore).notOriginal.others, ElementsAre("d/c"));
  EXPECT_EQ(fixture::dataOf(kArchive, "d/a"), "AAA");
  EXPECT_EQ(fixture::dataOf(kArchive, "d/b"), "BBB");
  EXPECT_EQ(fixture::dataOf(kArchive, "d/c"), others);
  // The journal's header stays, so that a later run's restore is not
  // called the original either.
  ASSERT_TRUE(fs::exists(kJournal));
  fs::remove_all("gameFiles");
  writeFile("gameFiles/d/b", "again");
  ASSERT_EQ(runRepack().status, 0);
  restore = runRestore();
  EXPECT_EQ(restore.status, 0) << restore.err;
  EXPECT_THAT(takeBackEvents(restore), ElementsAre(TakeBackEvent::RestoredNotOriginal));
  EXPECT_FALSE(lastTold(restore).notOriginal.known());
}

// A journal set aside when a new one began: the new one's restore gives
// back the archive as it found it, and says that is not the original.
TEST_F(RestoreProofTest, JournalBegunBesideOneSetAsideNeverClaimsTheOriginal) {
  fs::resize_file(kJournal, 40);  // damaged: set aside by the next run
  const std::string found = readFile(kArchive);
  writeFile("gameFiles/d/c", "sea");
  CapturedRun run = runRepack();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.err, HasSubstr("set aside as " + kJournal + ".stale"));
  EXPECT_EQ(parseJournal(readFile(kJournal)).beginning.setAside, kJournal + ".stale");
  CapturedRun restore = runRestore();
  EXPECT_EQ(restore.status, 0) << restore.err;
  EXPECT_THAT(takeBackEvents(restore), ElementsAre(TakeBackEvent::RestoredNotOriginal));
  const TakeBackOutcome told = lastTold(restore);
  EXPECT_EQ(told.entries, 1u);
  EXPECT_EQ(told.runs, 1u);
  // Back to the bytes it found, which it began on.
  EXPECT_EQ(told.length, static_cast<int64_t>(found.size()));
  EXPECT_EQ(told.originalLength, static_cast<int64_t>(found.size()));
  EXPECT_TRUE(told.foundOn);
  EXPECT_EQ(told.notOriginal.why, NotTheOriginal::Why::BegunBesideAside);
  EXPECT_EQ(told.notOriginal.journal, kJournal + ".stale");
  EXPECT_SAME_BYTES(readFile(kArchive), found);
}

// Each way a later --restore once called a modded archive the original:
// the journal that began on it forgot why it was not known to be. After
// each, a run and --restore: the restore may refuse, or say what it gave
// back, but never call the archive the original unless it is, byte for
// byte.
TEST_F(RestoreProofTest, NoHistoryLetsALaterRestoreCallAModdedArchiveTheOriginal) {
  const std::string twoRuns = readFile(kArchive);
  const std::string journal = readFile(kJournal);
  auto fresh = [&] {
    for (const auto& e : fs::directory_iterator(".")) {
      const std::string name = e.path().filename().string();
      if (name.rfind(kJournal, 0) == 0 || name.rfind("other.cfsi", 0) == 0) fs::remove(e.path());
    }
    fs::remove_all("gameFiles");
    writeFile(kArchive, twoRuns);
    writeFile(kJournal, journal);
  };
  auto damageJournal = [] { fs::resize_file(kJournal, 40); };
  auto cutAt = [](long n, faults::Kept kept, const std::function<CapturedRun()>& go) {
    return faults::cutAt(n, kept, 1, [&] { (void)go(); });
  };

  int checked = 0;
  // A later run and --restore, from whatever the arrangement left.
  auto restoreAfterARun = [&](const std::string& what, const std::string& archivePath) {
    SCOPED_TRACE(what);
    ++checked;
    writeFile("gameFiles/d/c", "later" + std::to_string(checked));
    (void)runRepack(archivePath);
    CapturedRun restore = runRestore(archivePath);
    const bool claims = callsItTheOriginal(restore);
    if (claims) {
      EXPECT_SAME_BYTES(readFile(archivePath), original) << restore.out;
    }
    EXPECT_FALSE(claims) << restore.out << restore.err;
  };

  // A stale journal set aside by a run that added nothing.
  fresh();
  damageJournal();
  ASSERT_EQ(runRepack().status, 0);
  restoreAfterARun("set aside by a run that added nothing", kArchive);

  // A kill at each step of setting it aside.
  long changes = 0;
  {
    fresh();
    damageJournal();
    writeFile("gameFiles/d/c", "sea");
    faults::reset();
    (void)runRepack();
    changes = faults::count(FileOp::Write) + faults::count(FileOp::Sync) +
              faults::count(FileOp::Truncate) + faults::count(FileOp::Rename);
    faults::reset();
  }
  for (long n = 1; n <= changes; ++n) {
    for (faults::Kept kept : {faults::Kept::Nothing, faults::Kept::Prefix}) {
      fresh();
      damageJournal();
      writeFile("gameFiles/d/c", "sea");
      if (!cutAt(n, kept, [] { return runRepack(); })) continue;
      restoreAfterARun("set aside, power lost at change " + std::to_string(n), kArchive);
    }
  }

  // Each call of setting it aside failing, alone and with every later one.
  for (const FileOp op : {FileOp::Write, FileOp::Sync, FileOp::Rename}) {
    for (long n = 1; n <= 6; ++n) {
      for (const bool sticky : {false, true}) {
        fresh();
        damageJournal();
        writeFile("gameFiles/d/c", "sea");
        faults::reset();
        faults::arm(op, n, sticky);
        (void)runRepack();
        faults::reset();
        restoreAfterARun("set aside, call " + std::to_string(n) + " of its kind " +
                             std::to_string(static_cast<int>(op)) + " failing" +
                             (sticky ? " with every later one" : ""),
                         kArchive);
      }
    }
  }

  // Runs with --no-journal: beside a damaged journal, and as the first run.
  fresh();
  damageJournal();
  writeFile("gameFiles/d/c", "sea");
  ASSERT_EQ(runRepackWith({.noJournal = true}).status, 0);
  restoreAfterARun("--no-journal beside a damaged journal", kArchive);
  fresh();
  writeFile(kArchive, original);
  fs::remove(kJournal);
  writeFile("gameFiles/d/a", "first");
  ASSERT_EQ(runRepackWith({.noJournal = true}).status, 0);
  restoreAfterARun("--no-journal as the first run", kArchive);

  // Another program pointed an entry no run recorded at another's original
  // data: the index is not the one the journal began on.
  fresh();
  {
    std::string bytes = readFile(kArchive);
    bytes.replace(static_cast<size_t>(fixture::fieldsPosition(bytes, "d/c")), 8,
                  fixture::le32(0) + fixture::le32(3));
    writeFile(kArchive, bytes);
  }
  restoreAfterARun("an unrecorded entry re-pointed inside the original", kArchive);

  // An undo or a restore cut short while another program's entry points
  // past the runs' data.
  for (const bool undo : {true, false}) {
    long ops = 0;
    {
      fresh();
      fixture::anotherToolRepoints(kArchive, "d/c");
      faults::reset();
      (void)(undo ? runUndo() : runRestore());
      ops = faults::count(FileOp::Write) + faults::count(FileOp::Sync) +
            faults::count(FileOp::Truncate) + faults::count(FileOp::Rename);
      faults::reset();
    }
    for (long n = 1; n <= ops; ++n) {
      fresh();
      fixture::anotherToolRepoints(kArchive, "d/c");
      if (!cutAt(n, faults::Kept::Nothing, [&] { return undo ? runUndo() : runRestore(); })) {
        continue;
      }
      restoreAfterARun(std::string(undo ? "an undo" : "a restore") + " cut at change " +
                           std::to_string(n) + " beside another's entry",
                       kArchive);
    }
  }

  // A journal emptied by hand.
  fresh();
  writeFile(kJournal, "");
  restoreAfterARun("an emptied journal", kArchive);

  // The original again by length and fields, but b rewritten in place; its
  // originals could not be read, or the journal (of repack 1.1) kept none.
  std::string updated = original;
  updated.replace(static_cast<size_t>(originalDataOf("d/b")), 3, "XYZ");
  for (long n = 1; n <= 6; ++n) {
    fresh();
    writeFile(kArchive, updated);
    faults::beforeRead(kArchive, n, [] { faults::arm(FileOp::Read, 1); });
    (void)runRepack();
    faults::reset();
    restoreAfterARun("an update in place, read " + std::to_string(n) + " of the archive failing",
                     kArchive);
  }
  fresh();
  {
    JournalContents j = parseJournal(journal);
    std::string old = encodeJournalHeader(j.originalLength, layout::kJournalVersion1);
    for (const JournalRecord& r : j.records)
      old += encodeJournalRecord(r, layout::kJournalVersion1);
    writeFile(kJournal, old);
  }
  writeFile(kArchive, updated);
  restoreAfterARun("an update in place beside a journal of repack 1.1", kArchive);

  // An emptied journal whose replacement fails to be written: the empty
  // file stays until its replacement is whole.
  fresh();
  writeFile(kJournal, "");
  writeFile("gameFiles/d/c", "sea");
  faults::reset();
  faults::arm(FileOp::Write, 1);  // the new header's
  EXPECT_EQ(runRepack().status, 1);
  faults::reset();
  EXPECT_EQ(readFile(kJournal), "");
  restoreAfterARun("an emptied journal whose new header failed", kArchive);
  // Or power lost at each step of replacing it.
  for (long n = 1; n <= 8; ++n) {
    fresh();
    writeFile(kJournal, "");
    writeFile("gameFiles/d/c", "sea");
    if (!cutAt(n, faults::Kept::Nothing, [] { return runRepack(); })) continue;
    restoreAfterARun("an emptied journal, power lost at change " + std::to_string(n), kArchive);
  }

  // A journal begun under .begin that is not this archive's (one of a
  // smaller original length, one of an older version) is not taken:
  // nothing is cut for it, and the original comes back whole.
  for (const uint32_t version : {layout::kJournalVersion, layout::kJournalVersion2}) {
    SCOPED_TRACE("a planted .begin of version " + std::to_string(version));
    fresh();
    writeFile(kArchive, original);
    fs::remove(kJournal);
    writeFile(kJournal + ".begin", encodeJournalHeader(static_cast<int64_t>(original.size()) - 16,
                                                       version, JournalBeginning{}));
    writeFile("gameFiles/d/c", "sea");
    CapturedRun run = runRepack();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_GT(readFile(kArchive).size(), original.size()) << run.err;
    EXPECT_EQ(parseJournal(readFile(kJournal)).originalLength,
              static_cast<int64_t>(original.size()));
    CapturedRun restore = runRestore();
    EXPECT_EQ(restore.status, 0) << restore.err;
    EXPECT_SAME_BYTES(readFile(kArchive), original);
  }

#ifndef _WIN32
  // --no-journal through a second name of the file (whose first name has
  // the journal of the runs so far) leaves a journal that says so, also
  // where the run then appends nothing (every write of its data failing).
  for (const bool appends : {true, false}) {
    fresh();
    fs::create_hard_link(kArchive, "other.cfsi");
    writeFile("gameFiles/d/a", "third");
    faults::reset();
    if (!appends) faults::arm(FileOp::Write, 2, true);  // all but the journal's header
    (void)runRepackWith({.noJournal = true}, "other.cfsi");
    faults::reset();
    restoreAfterARun(
        std::string("--no-journal beside another name") + (appends ? "" : ", nothing appended"),
        "other.cfsi");
  }

  // --journal-here beside a second name of the file.
  fresh();
  writeFile(kArchive, original);
  fs::remove(kJournal);
  fs::create_hard_link(kArchive, "other.cfsi");
  writeFile("gameFiles/d/a", "first");
  ASSERT_EQ(runRepackWith({.journalHere = true}, "other.cfsi").status, 0);
  restoreAfterARun("--journal-here beside another name", "other.cfsi");
#endif
  std::printf("restores checked: %d\n", checked);
  EXPECT_GT(checked, 30);
}

#ifndef _WIN32
// A link at the journal's .begin never takes another archive's journal
// into this one's place: it is not taken, and nothing is written through
// it.
TEST_F(RestoreProofTest, LinkAtTheBegunJournalIsNotTaken) {
  fs::create_directory("elsewhere");
  const std::string header = encodeJournalHeader(static_cast<int64_t>(original.size()),
                                                 layout::kJournalVersion, JournalBeginning{});
  writeFile("elsewhere/other.journal", header);
  writeFile(kArchive, original);
  fs::remove(kJournal);
  fs::create_symlink("elsewhere/other.journal", kJournal + ".begin");
  writeFile("gameFiles/d/c", "sea");
  CapturedRun run = runRepack();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(readFile("elsewhere/other.journal"), header);
  EXPECT_FALSE(fs::is_symlink(kJournal));
  CapturedRun restore = runRestore();
  EXPECT_EQ(restore.status, 0) << restore.err;
  EXPECT_SAME_BYTES(readFile(kArchive), original);
}
#endif

// A journal dropped as done with takes a leftover .begin with it: the next
// journal is not judged by it.
TEST_F(RestoreProofTest, DroppedJournalTakesItsLeftoverWithIt) {
  writeFile(kJournal + ".begin", encodeJournalHeader(static_cast<int64_t>(original.size()),
                                                     layout::kJournalVersion, JournalBeginning{}));
  writeFile(kArchive, original);  // the game's file check put it back
  CapturedRun restore = runRestore();
  EXPECT_EQ(restore.status, 0) << restore.err;
  EXPECT_THAT(takeBackEvents(restore), ElementsAre(TakeBackEvent::NothingToTakeBack));
  EXPECT_FALSE(fs::exists(kJournal));
  EXPECT_FALSE(fs::exists(kJournal + ".begin"));
  CapturedRun check = runCheck();
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_THAT(check.out, HasSubstr("journal: none"));
}

// What a review found could lose data: a crafted journal whose run, after
// another program's append, names a field past the archive's end; a
// journal begun in place of one set aside that does not read back; an
// entry of another program's whose data begins inside the archive and
// ends past it.
TEST_F(RestoreProofTest, NoJournalLetsACommandLoseWhatAnEntryPointsAt) {
  const std::string twoRuns = readFile(kArchive);
  const std::string journal = readFile(kJournal);
  // After the two runs: another program's 16 bytes, then a run of 16
  // bytes cut short between its fields: it pointed a at its data, and
  // says it was to point c far past the end.
  {
    JournalContents j = parseJournal(journal);
    const int64_t l2 = j.records.back().lengthAfter;
    JournalRecord outside;
    outside.kind = JournalRecord::Kind::Outside;
    outside.lengthBefore = l2;
    outside.lengthAfter = l2 + 16;
    JournalRecord run;
    run.lengthBefore = l2 + 16;
    run.lengthAfter = l2 + 32;
    std::string bytes = twoRuns + std::string(16, 'o') + std::string(16, 'r');
    Archive a(faults::fileSystem());
    ASSERT_TRUE(fixture::openAndLoad(a, kArchive, File::Access::Read).ok());
    const uint32_t sector = static_cast<uint32_t>((l2 + 16 - a.dataStart()) / 16);
    for (const IndexEntry& e : a.entries()) {
      const std::string_view name = a.nameOf(e);
      if (name != "d/a" && name != "d/c") continue;
      FieldChange c;
      c.position = e.indexPos;
      c.before = e.fields();
      c.after = name == "d/a" ? EntryFields{sector, 16} : EntryFields{0x100000, 16};
      run.fields.push_back(c);
      if (name == "d/a") {
        bytes.replace(static_cast<size_t>(e.indexPos), 8,
                      fixture::le32(sector) + fixture::le32(16));
      }
    }
    a.close();
    writeFile(kJournal, journal + encodeJournalRecord(outside, j.version) +
                            encodeJournalRecord(run, j.version));
    writeFile(kArchive, bytes);
  }
  fs::remove_all("gameFiles");
  CapturedRun run = runRepack();
  EXPECT_EQ(fixture::entriesOutside(kArchive), "") << run.err;
  EXPECT_EQ(run.status, 1) << run.err;

  // The journal begun in place of a stale one cannot be read back.
  writeFile(kArchive, twoRuns);
  writeFile(kJournal, journal);
  fixture::anotherToolRepoints(kArchive, "d/a");  // a recorded entry: stale
  const std::string stale = readFile(kArchive);
  writeFile("gameFiles/d/c", "sea");
  faults::reset();
  faults::beforeRead(kJournal, 2, [] { faults::arm(FileOp::Read, 1); });
  run = runRepack();
  faults::reset();
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_THAT(run.err, HasSubstr("does not read back as one"));
  EXPECT_SAME_BYTES(readFile(kArchive), stale);
  EXPECT_EQ(parseJournal(readFile(kJournal)).reading, JournalContents::Reading::Whole);
  run = runRepack();
  EXPECT_EQ(run.status, 0) << run.err;
  CapturedRun undo = runUndo();
  EXPECT_EQ(undo.status, 0) << undo.err;
  EXPECT_SAME_BYTES(readFile(kArchive), stale);

  // Another program's entry whose data begins inside the archive and ends
  // past it: nothing it points at is cut, and --undo takes back the run.
  fs::remove_all("gameFiles");
  fs::remove(kJournal + ".stale");
  writeFile(kArchive, twoRuns);
  writeFile(kJournal, journal);
  fixture::anotherToolRepoints(kArchive, "d/c");
  std::string partly = readFile(kArchive);
  const int64_t at = fixture::fieldsPosition(partly, "d/c");
  partly.replace(static_cast<size_t>(at + 4), 4, fixture::le32(48));
  writeFile(kArchive, partly);
  undo = runUndo();
  EXPECT_EQ(undo.status, 0) << undo.err;
  EXPECT_THAT(takeBackEvents(undo), ElementsAre(TakeBackEvent::UndoneKeepingLength));
  EXPECT_EQ(undo.takeBackReport.entries, 1u);
  EXPECT_EQ(undo.takeBackReport.length, static_cast<int64_t>(partly.size()));
  EXPECT_EQ(readFile(kArchive).size(), partly.size());
  EXPECT_EQ(readFile(kArchive).substr(partly.size() - 16), std::string(16, 'T'));
}

// An undo that finds a restore cut short finishes it: every run is taken
// back, the last one with them.
TEST_F(RestoreProofTest, UndoAfterACutShortRestoreIsDone) {
  faults::reset();
  faults::armPowerLoss(3);  // the intent recorded, its sync, the first field's write
  bool crashed = false;
  try {
    (void)runRestore();
  } catch (const faults::PowerLoss&) {
    crashed = true;
  }
  faults::losePower(faults::Kept::Prefix, 1);
  faults::reset();
  ASSERT_TRUE(crashed);
  CapturedRun undo = runUndo();
  EXPECT_EQ(undo.status, 0) << undo.err;
  EXPECT_THAT(takeBackEvents(undo),
              ElementsAre(TakeBackEvent::FinishedCutShort, TakeBackEvent::CutShortWasTheOne));
  EXPECT_EQ(undo.takeBack[0].severity, Severity::Warning);
  EXPECT_EQ(undo.takeBack[0].why, "a restore was cut short; it is finished now");
  EXPECT_EQ(undo.takeBack[1].goal, TakeBackGoal::Undo);
  EXPECT_EQ(undo.takeBack[1].length, static_cast<int64_t>(original.size()));
  EXPECT_SAME_BYTES(readFile(kArchive), original);
}

#ifndef _WIN32
// The archive's file under a second name with no journal beside it: a
// run through that name is refused unless asked to start one there.
TEST_F(RestoreProofTest, SecondNameOfTheFileFindsNoJournalAndIsRefused) {
  fs::create_hard_link(kArchive, "second.cfsi");
  const std::string archive = readFile(kArchive);
  writeFile("gameFiles/d/c", "sea");
  CapturedRun run = runRepack("second.cfsi");
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("second.cfsi: the archive's file has 2 names (hard links), and no "
                                 "journal stands beside this one"));
  EXPECT_SAME_BYTES(readFile(kArchive), archive);
  EXPECT_FALSE(fs::exists("second.cfsi.journal"));
  CapturedRun restore = runRestore("second.cfsi");
  EXPECT_EQ(restore.status, 1);
  EXPECT_THAT(takeBackEvents(restore), ElementsAre(TakeBackEvent::NoJournal));
  EXPECT_EQ(lastTold(restore).status.code(), Status::Code::NotFound);
  EXPECT_EQ(lastTold(restore).names, 2u);
  // Through the name that has the journal, runs go on and are recorded.
  ASSERT_EQ(runRepack().status, 0);
  ASSERT_EQ(runRestore().status, 0);
  EXPECT_SAME_BYTES(readFile(kArchive), original);
  fs::remove(kJournal);
  // With no journal anywhere, the option starts one beside the name given.
  EXPECT_EQ(runRepack("second.cfsi").status, 1);
  run = runRepackWith({.journalHere = true}, "second.cfsi");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::exists("second.cfsi.journal"));
}

// What stands at the journal's path decides what every command says.
TEST_F(RestoreProofTest, WhatStandsAtTheJournalsPathIsNamed) {
  // A kill between the journal's creation and its header leaves it empty:
  // no run is recorded, and a run writes its header into it.
  fs::remove(kJournal);
  writeFile(kArchive, original);
  writeFile(kJournal, "");
  CapturedRun check = runCheck();
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_THAT(check.out, HasSubstr("journal: none"));
  ASSERT_EQ(runRepack().status, 0);
  EXPECT_EQ(parseJournal(readFile(kJournal)).records.size(), 1u);
  ASSERT_EQ(runRestore().status, 0);
  EXPECT_SAME_BYTES(readFile(kArchive), original);

  // A link, dangling or not, is no journal of ours: named, refused.
  writeFile("elsewhere.txt", "a file of the user's");
  for (const char* target : {"missing.journal", "elsewhere.txt"}) {
    SCOPED_TRACE(target);
    fs::remove(kJournal);
    fs::create_symlink(target, kJournal);
    const std::string archive = readFile(kArchive);
    for (CapturedRun r : {runCheck(), runRepack()}) {
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_THAT(r.err, HasSubstr("it is a symbolic link, not a journal"));
    }
    for (CapturedRun r : {runUndo(), runRestore()}) {
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_THAT(takeBackEvents(r), ElementsAre(TakeBackEvent::Unreadable));
      EXPECT_THAT(lastTold(r).why, HasSubstr("it is a symbolic link, not a journal"));
    }
    EXPECT_SAME_BYTES(readFile(kArchive), archive);
    EXPECT_EQ(readFile("elsewhere.txt"), "a file of the user's");
  }
  // Nor is a folder.
  fs::remove(kJournal);
  fs::create_directory(kJournal);
  for (CapturedRun r : {runCheck(), runRepack()}) {
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_THAT(r.err, HasSubstr("it is not a file (a folder, a device): move it away"));
  }
  CapturedRun restore = runRestore();
  EXPECT_EQ(restore.status, 1) << restore.out;
  EXPECT_THAT(takeBackEvents(restore), ElementsAre(TakeBackEvent::Unreadable));
  EXPECT_EQ(lastTold(restore).why, "it is not a file (a folder, a device): move it away");
  fs::remove(kJournal);
}
#endif

}  // namespace
