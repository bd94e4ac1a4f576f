#include "archive/take_back.h"

#include "archive/archive.h"
#include "archive/transaction.h"

namespace {

enum class Goal { Undo, Restore };

// Opens the archive, finishes what a crash cut short, and checks that the
// journal allows goal: a failure says why not. *over is set where the
// command is done already, its line printed: recovery finished the very
// operation asked for (an undo or a restore that was cut short, which is
// then not done twice), or there was nothing to take back.
Status openForTakeBack(const std::string& archivePath, Goal goal, Archive* archive, Transaction* tx,
                       Console& console, bool* over) {
  *over = false;
  Status s = archive->open(archivePath, File::Access::Write);
  if (s.ok()) s = archive->loadIndex();
  if (s.ok()) s = tx->open();
  if (!s.ok()) return s;
  const char* done = goal == Goal::Undo ? "undone" : "restored";
  if (tx->verdict().state == JournalVerdict::State::Unfinished) {
    const JournalVerdict was = tx->verdict();
    s = tx->finishCutShort();
    if (!s.ok()) return s;
    console.warning(archivePath + ": " + was.finished());
    // An undo is done when recovery took a run back (an undo cut short,
    // or a run dropped before it changed an entry); a restore, when no run
    // is left.
    const bool same = goal == Goal::Undo ? was.cut != JournalVerdict::Cut::RunInFields &&
                                               was.cut != JournalVerdict::Cut::Restore
                                         : tx->verdict().state == JournalVerdict::State::None;
    if (same) {
      int64_t length = 0;
      s = archive->length(&length);
      if (!s.ok()) return s;
      console.line(std::string(done) + ": the one that was cut short; the archive is back to " +
                   std::to_string(length) + " bytes");
      *over = true;
      return Status::Ok();
    }
  }
  const JournalVerdict v = tx->verdict();
  const std::string& journal = tx->journalPath();
  const std::string kept = "; nothing was changed, the journal is kept";
  switch (v.state) {
    case JournalVerdict::State::Sound:
      if (v.runs > 0) return Status::Ok();
      if (goal == Goal::Restore) {
        // A run was cut short as it began: the archive is the length the
        // journal started from, and nothing else was ever recorded.
        s = tx->dropJournal();
        console.line("restored: nothing to take back: " + journal +
                     " records no run, and the archive is the " + std::to_string(v.originalLength) +
                     " bytes it started from");
        *over = true;
        return s;
      }
      return Status::Error(Status::Code::NotFound,
                           archivePath + ": there is no record of earlier runs of repack (" +
                               journal + " records none); nothing was changed");
    case JournalVerdict::State::None:
      return Status::Error(Status::Code::NotFound,
                           archivePath + ": there is no record of earlier runs of repack (no " +
                               journal + "); nothing was changed");
    case JournalVerdict::State::Original: {
      // Nothing of the journal's runs is left in the archive: what it was
      // kept for is done.
      s = tx->dropJournal();
      console.line(std::string(done) + ": nothing to take back: " + v.why);
      *over = true;
      return s;
    }
    case JournalVerdict::State::Stale:
      return Status::Error(
          Status::Code::Corrupt,
          journal + " no longer matches " + archivePath + " (" + v.why +
              "): the archive was replaced or changed by another program since (a game "
              "update, another tool); the game's own file check restores the original" +
              kept);
    case JournalVerdict::State::Damaged:
      return Status::Error(Status::Code::Corrupt,
                           journal + " is damaged (" + v.why +
                               "): it cannot be trusted to take back runs; the game's own file "
                               "check restores the original" +
                               kept);
    case JournalVerdict::State::Unreadable:
      return Status::IOError(journal + " cannot be read (" + v.why + ")" + kept);
    case JournalVerdict::State::Unfinished:
      break;
  }
  return Status::IOError(journal + ": " + v.why + ", and could not be finished" + kept);
}

std::string count(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

void undoLastRun(const std::string& archivePath, Console& console) {
  Archive archive;
  Transaction tx(archive);
  bool over = false;
  Status s = openForTakeBack(archivePath, Goal::Undo, &archive, &tx, console, &over);
  if (!s.ok()) return console.error(s.message());
  if (over) return;
  const ArchivePlan plan = tx.verdict().undo;
  s = tx.undoLast();
  if (!s.ok()) return console.error(s.message() + "; the next run of repack finishes the undo");
  console.line("undone: the last run, " + count(plan.writes.size(), "entry", "entries") +
               "; the archive is back to " + std::to_string(plan.cutTo) + " bytes");
}

void restoreOriginal(const std::string& archivePath, Console& console) {
  Archive archive;
  Transaction tx(archive);
  bool over = false;
  Status s = openForTakeBack(archivePath, Goal::Restore, &archive, &tx, console, &over);
  if (!s.ok()) return console.error(s.message());
  if (over) return;
  const JournalVerdict v = tx.verdict();
  s = tx.restoreAll();
  if (!s.ok()) return console.error(s.message() + "; the next run of repack finishes the restore");
  console.line("restored: " + count(v.restore.writes.size(), "entry", "entries") + " of " +
               count(v.runs, "run", "runs") + "; the archive is back to its original " +
               std::to_string(v.originalLength) + " bytes");
}
