/*
 * Turns the outcome of an undo or a restore into the one line of text that reports it. The event
 * picks a sentence in textOf, and the outcome's counts, lengths, paths and status fill its gaps.
 * Where the archive may not be the original, whyNot supplies the reason as a clause that follows a
 * colon. The pieces carry their own separators, so the order in which they are joined is the
 * grammar of the line. Nothing here touches the archive or the journal, and no state passes
 * between calls.
 */
#include "archive/take_back_messages.h"

#include "archive/journal_format.h"

namespace {

using Event = TakeBackEvent;

// Only exactly 1 takes the singular, so zero reads as a plural: "0 entries", "1 entry", "2
// entries".
std::string count(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Up to a few names of a list, then how many more.
std::string someOf(const std::vector<std::string>& names) {
  // With 12 names, the first 10 are joined by "; " and the text ends in "; and 2 more"; with
  // exactly 10 there is no such tail.
  constexpr size_t kShown = 10;
  std::string out;
  for (size_t i = 0; i < names.size() && i < kShown; ++i) out += (i > 0 ? "; " : "") + names[i];
  if (names.size() > kShown) out += "; and " + std::to_string(names.size() - kShown) + " more";
  return out;
}

// Both tails open with "; ", so they can follow any finished clause, alone or one after the other.
const std::string kFileCheck = "; the game's own file check restores the original";
const std::string kKept = "; nothing was changed, the journal is kept";

// Why the archive is not known to be the original, as a clause.
std::string whyNot(const NotTheOriginal& n) {
  using Why = NotTheOriginal::Why;
  const std::string began = "the journal was begun on " + dayOf(n.begunAt);
  switch (n.why) {
    // The text is empty here, and most callers have already written a colon before it, so an
    // outcome that quotes the reason needs one set.
    case Why::None:
      return "";
    case Why::Edited:
      // The names are optional: with none in others the clause runs straight on to "; its changes
      // are left as they are".
      return std::string(
                 "another program (or a run of repack --no-journal) appended to the archive "
                 "since the journal began") +
             (n.others.empty() ? "" : " and pointed " + someOf(n.others) + " at it") +
             "; its changes are left as they are";
    case Why::BegunBesideAside:
      return began + " where another, " + n.journal +
             ", was set aside: that one held earlier changes";
    case Why::BegunInEmptyFile:
      return began + " in an empty file that an older repack or another program left: the "
                     "journal that stood there may have held earlier changes";
    case Why::BegunBesideOtherNames:
      return began + " beside one of the several names of the archive's file (--journal-here): "
                     "another name may have a journal with earlier changes";
    case Why::IndexDiffers:
      return "the archive's header or index is not what the journal began on: another program "
             "changed entries that no run recorded";
    case Why::StaleBeside:
      return "a journal set aside earlier, " + n.journal +
             ", may hold changes made before this one began";
    case Why::NoFingerprints:
      return "a journal of repack 1.1 kept no fingerprints to check its data against";
  }
  // Reached only by a value that no case lists; with no default label, a compiler can warn when a
  // new reason is added without its words.
  return "";
}

// Any goal but Undo is worded as a restore, here and in nameOf.
std::string doneOf(TakeBackGoal goal) { return goal == TakeBackGoal::Undo ? "undone" : "restored"; }
std::string nameOf(TakeBackGoal goal) { return goal == TakeBackGoal::Undo ? "undo" : "restore"; }

// Ends in "; " because the caller goes on with the state of the archive: 3 entries of 1 run give
// "restored: 3 entries of 1 run; ".
std::string restoredEntries(const TakeBackOutcome& o) {
  return "restored: " + count(o.entries, "entry", "entries") + " of " +
         count(o.runs, "run", "runs") + "; ";
}

}  // namespace

std::string textOf(const TakeBackOutcome& o) {
  // The parenthesis stays open: each case that starts with this text must close it after its
  // reason.
  const std::string noRecord = o.subject + ": there is no record of earlier runs of repack (";
  switch (o.event) {
    case Event::Undone:
      return "undone: the last run, " + count(o.entries, "entry", "entries") +
             "; the archive is back to " + std::to_string(o.length) + " bytes";
    case Event::UndoneKeepingLength:
      return "undone: the last run, " + count(o.entries, "entry", "entries") +
             "; the archive keeps its " + std::to_string(o.length) +
             " bytes: " + whyNot(o.notOriginal);
    case Event::Restored:
      return restoredEntries(o) + "the archive is back to its original " +
             std::to_string(o.originalLength) + " bytes";
    case Event::RestoredUnchecked:
      return restoredEntries(o) + "the archive is back to the " +
             std::to_string(o.originalLength) +
             " bytes and the fields the journal began from (a journal of repack 1.1 kept no "
             "fingerprints to check its entries' data against)";
    // The braces give began a scope of its own; without them the later case labels would jump past
    // its initialization, which does not compile.
    case Event::RestoredNotOriginal: {
      const std::string began =
          o.foundOn ? "found on " + dayOf(o.begunAt) : std::string("began at");
      // Equal lengths mean the archive is back at the journal's starting size. With length 900 and
      // originalLength 500, and foundOn false, it reads "the archive keeps 900 bytes (this journal
      // began at 500)".
      return restoredEntries(o) +
             (o.length == o.originalLength
                  ? "the archive is back to the " + std::to_string(o.length) +
                        " bytes this journal " + began
                  : "the archive keeps " + std::to_string(o.length) + " bytes (this journal " +
                        began + " " + std::to_string(o.originalLength) + ")") +
             ", not known to be the original: " + whyNot(o.notOriginal) + kFileCheck;
    }
    case Event::CutShortWasTheOne:
      return doneOf(o.goal) + ": the one that was cut short; the archive is back to " +
             std::to_string(o.length) + " bytes";
    case Event::NothingToTakeBack:
      return doneOf(o.goal) + ": nothing to take back: " + o.why;
    case Event::NotKnownOriginal:
      return doneOf(o.goal) +
             ": nothing to take back: the archive has the length and the fields that " +
             o.journal + " began from, but that is not known to be the original: " +
             whyNot(o.notOriginal) + kFileCheck;
    case Event::NoRunRecorded:
      // Said as a restore whichever was asked: nothing else was recorded.
      return "restored: nothing to take back: " + o.journal + " records no run" +
             (o.notOriginal.known()
                  ? ", and the archive is the " + std::to_string(o.originalLength) +
                        " bytes it started from"
                  : ", and the archive is not known to be the original: " +
                        whyNot(o.notOriginal) + kFileCheck);
    case Event::FinishedCutShort:
      return o.subject + ": " + o.why;
    case Event::NoJournal:
      // An empty why means the plain "no" and the journal's path; otherwise the path is followed
      // by what was wrong with it.
      return noRecord + (o.why.empty() ? "no " + o.journal : o.journal + ": " + o.why) + ")" +
             (o.names > 1 ? "; the archive's file has " + std::to_string(o.names) +
                                " names (hard links): its journal may stand beside another of "
                                "them"
                          : std::string()) +
             "; nothing was changed";
    case Event::NoRunToTakeBack:
      return noRecord + o.journal + " records none); nothing was changed";
    case Event::OriginalsChanged:
      // Singular and plural are the same words, so only the number varies. It counts every name,
      // while the list after it stops at ten.
      return o.journal + " describes the original's length and fields, but " + o.subject +
             " holds other data in " + count(o.entryNames.size(), "of them", "of them") + " (" +
             someOf(o.entryNames) +
             "): a game update rewrote them in place, and the journal no longer matches" +
             kFileCheck + kKept;
    case Event::Stale:
      return o.journal + " no longer matches " + o.subject + " (" + o.why +
             "): the archive was replaced or changed by another program since (a game "
             "update, another tool)" +
             kFileCheck + kKept;
    case Event::Damaged:
      return o.journal + " is damaged (" + o.why +
             "): it cannot be trusted to take back runs" + kFileCheck + kKept;
    case Event::Unreadable:
      return o.journal + " cannot be read (" + o.why + ")" + kKept;
    case Event::NotFinished:
      return o.journal + ": " + o.why + ", and could not be finished" + kKept;
    case Event::NotAsRecorded:
      return o.journal + ": the " + nameOf(o.goal) + " would put back " +
             count(o.entryNames.size(), "entry", "entries") +
             " that the archive does not hold as the journal says (" + someOf(o.entryNames) +
             ")" + kKept + kFileCheck;
    // The three failures differ in what they say of the disk: this one claims nothing beyond the
    // status, the next that nothing was changed.
    case Event::Failed:
      return o.status.message();
    case Event::FailedJournalKept:
      return o.status.message() + kKept;
    // The promise rests on Transaction::takeBack appending its intent to the journal before it
    // writes a field, which lets a later finishCutShort complete the work.
    case Event::FailedTakingBack:
      return o.status.message() + "; the next run of repack finishes the " + nameOf(o.goal);
  }
  // Only an event that no case lists gets here, and it falls back to the status's own message.
  return o.status.message();
}
