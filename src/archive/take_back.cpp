#include "archive/take_back.h"

#include "archive/archive.h"
#include "archive/layout.h"
#include "archive/names.h"
#include "archive/paths.h"
#include "archive/transaction.h"

namespace {

enum class Goal { Undo, Restore };

std::string count(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Up to a few names of a list, then how many more.
std::string someOf(const std::vector<std::string>& names) {
  constexpr size_t kShown = 10;
  std::string out;
  for (size_t i = 0; i < names.size() && i < kShown; ++i) out += (i > 0 ? "; " : "") + names[i];
  if (names.size() > kShown) out += "; and " + std::to_string(names.size() - kShown) + " more";
  return out;
}

// The names of the entries at positions (in index order), as messages show
// them.
std::vector<std::string> namesAt(Archive& archive, const std::vector<int64_t>& positions) {
  std::vector<std::string> names;
  auto at = positions.begin();
  for (const IndexEntry& e : archive.entries()) {
    while (at != positions.end() && *at < e.indexPos) ++at;
    if (at == positions.end()) break;
    if (*at == e.indexPos) names.push_back(shownName(std::string(archive.nameOf(e)), true));
  }
  return names;
}

// What keeps the archive that plan (none: the archive as it is) leaves
// from being called the original: another program's changes left in it,
// or the journal's header saying that the archive it began on was not
// known to be the original (a journal set aside then, an empty file it
// began in, another name of the file), or an index that differs from the
// one the journal began on. Empty where nothing does.
std::string notTheOriginal(Archive& archive, const JournalVerdict& v,
                           const std::string& journalPath, Transaction& tx,
                           const ArchivePlan* plan) {
  if (v.edited) {
    const std::vector<std::string> others = namesAt(archive, v.outside);
    return std::string("another program (or a run of repack --no-journal) appended to the archive "
                       "since the journal began") +
           (others.empty() ? "" : " and pointed " + someOf(others) + " at it") +
           "; its changes are left as they are";
  }
  const std::string began = "the journal was begun on " + dayOf(v.beginning.begunAt);
  if (!v.beginning.setAside.empty()) {
    return began + " where another, " + v.beginning.setAside +
           ", was set aside: that one held earlier changes";
  }
  if ((v.beginning.flags & layout::kBegunInEmptyFile) != 0) {
    return began + " in an empty file that an older repack or another program left: the journal "
                   "that stood there may have held earlier changes";
  }
  if ((v.beginning.flags & layout::kBegunBesideOtherNames) != 0) {
    return began + " beside one of the several names of the archive's file (--journal-here): "
                   "another name may have a journal with earlier changes";
  }
  bool same = true;
  if (tx.indexAsItBegan(plan, &same).ok() && !same) {
    return "the archive's header or index is not what the journal began on: another program "
           "changed entries that no run recorded";
  }
  if (tx.journal().version < 3) {
    PathKind kind = PathKind::Absent;
    if (archive.fileSystem().lookUp(journalPath + ".stale", &kind).ok() &&
        kind != PathKind::Absent) {
      return "a journal set aside earlier, " + journalPath +
             ".stale, may hold changes made before this one began";
    }
  }
  return "";
}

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
    // An undo is done when recovery took a run back (an undo or a restore
    // cut short, or a run dropped before it changed an entry); a restore,
    // when no run is left.
    const bool same = goal == Goal::Undo
                          ? was.cut != JournalVerdict::Cut::RunInFields
                          : tx->verdict().state == JournalVerdict::State::None ||
                                (tx->verdict().state == JournalVerdict::State::Sound &&
                                 tx->verdict().runs == 0);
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
  const JournalVerdict& v = tx->verdict();
  const std::string& journal = tx->journalPath();
  const std::string kept = "; nothing was changed, the journal is kept";
  const std::string noRecord = archivePath + ": there is no record of earlier runs of repack (";
  switch (v.state) {
    case JournalVerdict::State::Sound: {
      if (v.runs > 0) return Status::Ok();
      if (goal == Goal::Undo) {
        return Status::Error(Status::Code::NotFound,
                             noRecord + journal + " records none); nothing was changed");
      }
      // A run was cut short as it began: nothing else was ever recorded.
      const std::string why = notTheOriginal(*archive, v, journal, *tx, nullptr);
      const std::string started = std::to_string(v.originalLength);
      const std::string path = journal;
      s = tx->dropJournal();
      console.line("restored: nothing to take back: " + path + " records no run" +
                   (why.empty() ? ", and the archive is the " + started + " bytes it started from"
                                : ", and the archive is not known to be the original: " + why +
                                      "; the game's own file check restores the original"));
      *over = true;
      return s;
    }
    case JournalVerdict::State::None: {
      // Another name of the file may have the journal.
      uint64_t names = 1;
      std::string others;
      if (archive->linkCount(&names).ok() && names > 1) {
        others = "; the archive's file has " + std::to_string(names) +
                 " names (hard links): its journal may stand beside another of them";
      }
      return Status::Error(Status::Code::NotFound,
                           noRecord + (v.why.empty() ? "no " + journal : journal + ": " + v.why) +
                               ")" + others + "; nothing was changed");
    }
    case JournalVerdict::State::Original: {
      // Nothing of the journal's runs is left in the archive, by its
      // length and fields; its data must be the originals' too, or the
      // game's update rewrote entries in place.
      std::vector<std::string> changed;
      s = tx->checkOriginals(&changed);
      if (!s.ok()) return s.followedBy(kept);
      if (!changed.empty()) {
        return Status::Error(
            Status::Code::Corrupt,
            journal + " describes the original's length and fields, but " + archivePath +
                " holds other data in " + count(changed.size(), "of them", "of them") + " (" +
                someOf(changed) +
                "): a game update rewrote them in place, and the journal no longer matches; "
                "the game's own file check restores the original" +
                kept);
      }
      const bool checked = !v.fingerprints.empty();
      const std::string why = v.why;
      std::string unknown = notTheOriginal(*archive, v, journal, *tx, nullptr);
      if (unknown.empty() && !checked) {
        unknown = "a journal of repack 1.1 kept no fingerprints to check its data against";
      }
      if (!unknown.empty()) {
        // Kept: a later journal must not begin on it as if it were.
        console.line(std::string(done) + ": nothing to take back: the archive has the length and "
                     "the fields that " + journal +
                     " began from, but that is not known to be the original: " + unknown +
                     "; the game's own file check restores the original");
        *over = true;
        return Status::Ok();
      }
      s = tx->dropJournal();
      console.line(std::string(done) + ": nothing to take back: " + why);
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

// Checks a plan before its first write: a failure, or one that points an
// entry anywhere but where the journal proves it belongs, refuses it whole.
Status proveOrRefuse(Transaction& tx, const ArchivePlan& plan, const char* what,
                     Transaction::Proof* proof) {
  Status s = tx.prove(plan, proof);
  if (!s.ok()) return s.followedBy("; nothing was changed, the journal is kept");
  if (proof->problems.empty()) return Status::Ok();
  return Status::Error(Status::Code::Corrupt,
                       tx.journalPath() + ": the " + what + " would put back " +
                           count(proof->problems.size(), "entry", "entries") +
                           " that the archive does not hold as the journal says (" +
                           someOf(proof->problems) +
                           "); nothing was changed, the journal is kept; the game's own file "
                           "check restores the original");
}

}  // namespace

void undoLastRun(const std::string& archivePath, Console& console, FileSystem& fs) {
  Archive archive(fs);
  Transaction tx(archive);
  bool over = false;
  Status s = openForTakeBack(archivePath, Goal::Undo, &archive, &tx, console, &over);
  if (!s.ok()) return console.error(s.message());
  if (over) return;
  const ArchivePlan plan = tx.verdict().undo;
  const JournalVerdict v = tx.verdict();
  Transaction::Proof proof;
  s = proveOrRefuse(tx, plan, "undo", &proof);
  if (!s.ok()) return console.error(s.message());
  int64_t length = 0;
  s = archive.length(&length);
  if (s.ok()) s = tx.undoLast();
  if (!s.ok()) return console.error(s.message() + "; the next run of repack finishes the undo");
  const std::string entries = count(plan.writes.size(), "entry", "entries");
  if (plan.cutTo < 0) {
    console.line("undone: the last run, " + entries + "; the archive keeps its " +
                 std::to_string(length) + " bytes: " + notTheOriginal(archive, v, tx.journalPath(), tx, &plan));
    return;
  }
  console.line("undone: the last run, " + entries + "; the archive is back to " +
               std::to_string(plan.cutTo) + " bytes");
}

void restoreOriginal(const std::string& archivePath, Console& console, FileSystem& fs) {
  Archive archive(fs);
  Transaction tx(archive);
  bool over = false;
  Status s = openForTakeBack(archivePath, Goal::Restore, &archive, &tx, console, &over);
  if (!s.ok()) return console.error(s.message());
  if (over) return;
  const JournalVerdict v = tx.verdict();
  Transaction::Proof proof;
  s = proveOrRefuse(tx, v.restore, "restore", &proof);
  if (!s.ok()) return console.error(s.message());
  // Said before the journal goes: what kept it from being the original.
  const std::string why = notTheOriginal(archive, v, tx.journalPath(), tx, &v.restore);
  int64_t length = 0;
  s = archive.length(&length);
  if (s.ok()) s = tx.restoreAll();
  if (!s.ok()) return console.error(s.message() + "; the next run of repack finishes the restore");
  const std::string entries =
      count(v.restore.writes.size(), "entry", "entries") + " of " + count(v.runs, "run", "runs");
  if (!why.empty()) {
    const int64_t now = v.restore.cutTo >= 0 ? v.restore.cutTo : length;
    const std::string began =
        v.marked() ? "found on " + dayOf(v.beginning.begunAt) : std::string("began at");
    console.line(
        "restored: " + entries + "; " +
        (now == v.originalLength
             ? "the archive is back to the " + std::to_string(now) + " bytes this journal " + began
             : "the archive keeps " + std::to_string(now) + " bytes (this journal " + began + " " +
                   std::to_string(v.originalLength) + ")") +
        ", not known to be the original: " + why +
        "; the game's own file check restores the original");
    return;
  }
  if (proof.unchecked > 0) {
    console.line("restored: " + entries + "; the archive is back to the " +
                 std::to_string(v.originalLength) +
                 " bytes and the fields the journal began from (a journal of repack 1.1 kept no "
                 "fingerprints to check its entries' data against)");
    return;
  }
  console.line("restored: " + entries + "; the archive is back to its original " +
               std::to_string(v.originalLength) + " bytes");
}
