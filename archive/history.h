// The archive's history as its journal records it: the check of the journal
// against the archive, the recovery that every run of repack starts with,
// and --undo and --restore.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "archive/archive.h"
#include "archive/console.h"
#include "archive/journal.h"

// How a journal stands to the archive it sits beside.
enum class JournalState {
  None,        // there is no journal
  Matches,     // the archive is what its last recorded run left
  Unfinished,  // a run, undo or restore was cut short; recovery finishes or drops it
  Stale,       // the archive is no longer the one it describes
};

struct JournalCheck {
  JournalState state = JournalState::None;
  std::string why;  // for Unfinished and Stale, in words
  // For a run cut short: whether any of its fields was written (or torn).
  bool fieldsWritten = false;
  // After recovery: an undo or a restore that it finished.
  bool finishedUndo = false;
  bool finishedRestore = false;
};

// Loads the journal of the open archive into *journal and compares the two:
// the archive's length and the fields that the last record names.
Status checkJournal(Archive& archive, Journal* journal, JournalCheck* check);

// The fields each position held before the first run of the journal that
// wrote it (8 bytes each): what --restore gives back.
std::map<int64_t, std::string> originalFields(const Journal& journal);

// Finishes or drops what an interrupted run left, where the archive matches
// its journal (the journal's records say what to choose; see the README). A
// stale journal is left for the caller to handle. Says what it did.
Status recoverArchive(Archive& archive, Journal& journal, JournalCheck* check, Console& console);

// repack --undo and --restore on the archive at archivePath: every failure
// is an error on the console.
void undoLastRun(const std::string& archivePath, Console& console);
void restoreOriginal(const std::string& archivePath, Console& console);
