// What each command does with the journal beside the archive: one pure
// function, stepFor, from the command, the journal's verdict and the facts
// the verdict does not hold, to the next step. The commands ask it and act
// on its answer only; it reads nothing and says nothing, and the texts of
// its reasons are the commands' own.
#pragma once

#include "archive/journal_check.h"

// The commands that act on a journal's verdict.
enum class JournalCommand {
  Run,      // a run of repack
  Undo,     // repack --undo
  Restore,  // repack --restore
  Export,   // repack --export
  Read,     // unpack --list, an extraction, unpack --originals
  Check,    // unpack --check
};

// What the verdict alone does not tell, gathered by the command (reading
// the archive where it must) before it asks.
struct JournalFacts {
  // What the verdict was judged on: the journal as found, as finishing
  // what was cut short left it, or the one just begun when the old one was
  // set aside.
  enum class After { Opening, Finishing, SettingAside };
  After after = After::Opening;
  // After Finishing: what was cut short and is finished now.
  JournalVerdict::Cut finished = JournalVerdict::Cut::RunBeforeRecord;

  // Original and Stale (a run, --check): whether the originals the journal
  // kept could be compared with the archive, and whether the comparison
  // found entries that an update changed or removed.
  bool originalsCompared = true;
  bool updated = false;
  // Original (a run): whether the archive's header and index are the bytes
  // the journal began on.
  bool indexAsItBegan = true;
  // Original (--undo, --restore): whether some original's data no longer
  // matches the fingerprint the journal kept; and, where none differs,
  // whether nothing keeps the archive from being known to be the original
  // (another program's changes, the journal's header, an index it did not
  // begin on, a journal set aside before it).
  bool originalsChanged = false;
  bool knownOriginal = true;
};

struct JournalStep {
  enum class Action {
    Proceed,         // go on with the command's work
    FinishCutShort,  // finish what was cut short, then ask again
    Refuse,          // stop: the reason says why
    SetAside,        // set the journal aside and begin a new one, then ask again
    DropJournal,     // the archive is the original again: the journal goes, and the
                     // command goes on (a run) or is done (--undo, --restore)
    Done,            // the command's work is done already, or there is none to do
  };
  // Why, where the command has something to say; None where it has not.
  enum class Reason {
    None,
    NoJournal,             // there is no journal
    NoRun,                 // the journal records no run
    CutShort,              // a run, undo or restore was cut short
    NotFinished,           // what was cut short is still not finished
    CutShortFinished,      // finishing what was cut short did what was asked
    OriginalAgain,         // the archive is the journal's original again
    NotKnownOriginal,      // the original's length and fields, not known to be the original
    OriginalsNotCompared,  // the originals the journal kept could not be compared
    OriginalsChanged,      // an original's data no longer matches its fingerprint
    Updated,               // an update changed the data under the original's fields
    NotAsItBegan,          // the original's fields, another header or index
    NoFingerprints,        // the original's fields, and no fingerprint to prove its data
    Stale,                 // the journal does not describe the archive
    Damaged,               // its bytes do not hold together
    Unreadable,            // it cannot be read
    BegunUnsound,          // the journal begun in place of one set aside does not read back
  };
  Action action = Action::Proceed;
  Reason reason = Reason::None;

  bool operator==(const JournalStep&) const = default;
};

// The next step of command on a journal of verdict v. Pure: reads nothing.
JournalStep stepFor(JournalCommand command, const JournalVerdict& v, const JournalFacts& facts);
