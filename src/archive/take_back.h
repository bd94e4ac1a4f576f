// repack --undo and --restore: the archive's recorded runs taken back, by
// the journal protocol (journal_writer.h). They tell what happened to a
// listener (its words: take_back_messages.h) and return their counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/file_system.h"
#include "archive/report.h"
#include "archive/status.h"

// What keeps an archive that has the length and the fields the journal
// began from from being called the original.
struct NotTheOriginal {
  enum class Why {
    None,                   // nothing: it is known to be the original
    Edited,                 // another program appended since the journal began
    BegunBesideAside,       // the journal began where another was set aside
    BegunInEmptyFile,       // the journal began in an empty file left behind
    BegunBesideOtherNames,  // the journal began beside one of the file's names
    IndexDiffers,           // the header or index is not what the journal began on
    StaleBeside,            // an older journal set aside beside one of an older version
    NoFingerprints,         // a journal of repack 1.1: nothing to check the data against
  };
  Why why = Why::None;
  // Edited: the entries another program pointed at what it appended, as
  // messages show them.
  std::vector<std::string> others;
  // Begun*: when the journal began (seconds since 1970).
  int64_t begunAt = 0;
  // BegunBesideAside: the journal set aside; StaleBeside: the older one.
  std::string journal;

  bool known() const { return why == Why::None; }
  bool operator==(const NotTheOriginal&) const = default;
};

// Which command takes runs back.
enum class TakeBackGoal { Undo, Restore };

// One kind of line per value; each outcome's severity is named beside it.
enum class TakeBackEvent {
  // Progress: what was taken back.
  Undone,               // the last run, `entries`; the archive cut back to `length` bytes
  UndoneKeepingLength,  // the last run, `entries`; the archive keeps its `length` bytes
                        // (another program appended after it): notOriginal says so
  Restored,             // `entries` of `runs`: the original's `originalLength` bytes
  RestoredUnchecked,    // the same, where a journal of repack 1.1 kept no fingerprints
  RestoredNotOriginal,  // `entries` of `runs`, the archive `length` bytes, not known to be
                        // the original: notOriginal says why
  // Progress: nothing left to take back.
  CutShortWasTheOne,  // finishing the undo or restore cut short did it; `length` bytes
  NothingToTakeBack,  // the archive is the original again (`why`): the journal dropped
  NotKnownOriginal,   // the original's length and fields, not known to be it: kept
  NoRunRecorded,      // the journal records no run (a run cut as it began): dropped;
                      // the archive `originalLength` bytes, or notOriginal says why not
  // Warning.
  FinishedCutShort,  // what a crash cut short (`why`) is finished now
  // Errors: refused, nothing changed.
  NoJournal,          // no journal (`why`: what stands there), the file's `names`
  NoRunToTakeBack,    // the journal records none
  OriginalsChanged,   // `entryNames`: their original's data rewritten in place
  Stale,              // the journal no longer matches the archive (`why`)
  Damaged,            // the journal is damaged (`why`)
  Unreadable,         // the journal cannot be read (`why`)
  NotFinished,        // what was cut short (`why`) could not be finished
  NotAsRecorded,      // the plan would put back `entryNames`, not held as recorded
  // Errors of the layers below, their Status as it stands.
  Failed,              // opening the archive or its journal, or dropping the journal
  FailedJournalKept,   // checking before any change: nothing changed, the journal kept
  FailedTakingBack,    // while taking back: the next run of repack finishes it
};

struct TakeBackOutcome {
  TakeBackEvent event = TakeBackEvent::Failed;
  Severity severity = Severity::Error;
  // Ok, or what failed: a refusal's code says what kind (its words are the
  // event's); a failure of the layers below carries their message.
  Status status;
  std::string subject;  // the archive, as given
  TakeBackGoal goal = TakeBackGoal::Undo;
  std::string journal;  // the archive's journal
  std::string why;      // the journal's verdict (or what was finished), in its words
  size_t entries = 0;   // put back
  size_t runs = 0;      // taken back
  int64_t length = 0;   // of the archive, afterwards
  int64_t originalLength = 0;          // the length the journal began from
  bool foundOn = false;                // the journal's header says when it found the archive
  int64_t begunAt = 0;                 // foundOn: when (seconds since 1970)
  uint64_t names = 1;                  // NoJournal: the names of the archive's file
  std::vector<std::string> entryNames;  // the entries a refusal names, as messages show them
  NotTheOriginal notOriginal;
};

// What a take-back did: Ok, or the code of what failed (its words were
// told); what it put back and the archive's length afterwards, where it
// took anything back itself.
struct TakeBackReport {
  Status status;
  size_t entries = 0;
  size_t runs = 0;
  int64_t length = 0;

  bool failed() const { return !status.ok(); }
};

// repack --undo and --restore on the archive at archivePath: every failure
// is an error told to listener, and a refusal changes nothing. Through fs.
TakeBackReport undoLastRun(const std::string& archivePath, Listener<TakeBackOutcome>& listener,
                           FileSystem& fs = systemFileSystem());
TakeBackReport restoreOriginal(const std::string& archivePath,
                               Listener<TakeBackOutcome>& listener,
                               FileSystem& fs = systemFileSystem());
