// The one judgement of a journal against the archive beside it: whether it
// describes this archive, what a run cut short left to finish, and what an
// undo and a restore would do. repack (every run, --undo, --restore,
// --export) and unpack (--list, --check) all act on this one answer, as
// stepFor (journal_policy.h) says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/by_position.h"
#include "archive/journal.h"

// What an operation does to the archive and its journal.
struct ArchivePlan {
  ByPosition<EntryFields> writes;  // fields put back, by position
  int64_t cutTo = -1;              // the archive's length afterwards; -1 leaves it
  size_t keepRecords = 0;          // records the journal keeps; none removes it,
  bool keepJournal = false;        // unless it is to stay, its header alone: the
                                   // archive is not the one it began on
};

// A replacement that a recorded run copied into the archive: the fields it
// left at the entry, the file as it was copied, and when the run was
// recorded (file clock; 0 where the journal does not say).
struct RecordedCopy {
  EntryFields fields;
  FileStamp source;
  int64_t recordedAt = 0;
  // The layer and file that fed it, and the data's fingerprint (runs of
  // repack 1.2 on).
  std::optional<FedFrom> fed;

  // Whether the file's time cannot tell a later write from the copy: it was
  // last written less than 2 seconds before the run was recorded (clocks
  // that tick coarsely, FAT's 2 seconds), or the record has no time.
  bool racy() const {
    return recordedAt == 0 || source.modified > recordedAt - 2 * kFileClockTicksPerSecond;
  }
};

struct JournalVerdict {
  enum class State {
    None,        // there is no journal
    Sound,       // the archive is what the journal's last run left
    Unfinished,  // a run, undo or restore was cut short: finish says how it ends
    Original,    // the archive is the journal's original again, as the game's file check puts it
    Stale,       // the journal does not describe this archive
    Damaged,     // the journal's bytes do not hold together
    Unreadable,  // the journal could not be read
  };
  State state = State::None;
  std::string why;  // for every state but Sound, in words (for None, where a file is there)

  // Unfinished: what was cut short, and the plan that finishes it.
  enum class Cut { RunBeforeRecord, RunBeforeFields, RunInFields, Undo, Restore };
  Cut cut = Cut::RunBeforeRecord;
  ArchivePlan finish;

  // Sound: the runs that --undo can take back one by one, and the plans of
  // an undo and of a restore.
  size_t runs = 0;
  ArchivePlan undo;
  ArchivePlan restore;
  // Sound: for each position, the last recorded copy that a run pointed it
  // at, where the journal names the file.
  ByPosition<RecordedCopy> copies;
  // Sound: the data that recorded runs appended and the journal knows by
  // its fingerprint, where an entry's fields pointed at it, each once.
  struct KnownData {
    EntryFields fields;
    Fingerprint fingerprint;
  };
  std::vector<KnownData> known;

  // Sound and Unfinished: the archive's length before the first recorded
  // run, the fields each position held then, and the fingerprint of the
  // data they pointed at, where the journal kept it (not in version 1).
  int64_t originalLength = 0;
  ByPosition<EntryFields> originals;
  ByPosition<Fingerprint> fingerprints;

  // Sound and Unfinished: another program appended to the archive while
  // the journal recorded runs, and pointed entries that no run recorded at
  // what it appended: the journal still describes the entries it recorded,
  // and the plans put back exactly those, cutting nothing that an entry
  // points at (undo and restore leave the archive longer). outside holds
  // the positions of the other program's entries that keep the restore
  // from cutting.
  bool edited = false;
  std::vector<int64_t> outside;
  // Sound and Unfinished: the archive's length as the journal's records
  // leave it (the last run's, or the end of another program's append).
  int64_t recordedLength = 0;

  // From the journal's header (version 3): how it began, and whether the
  // archive it began on is not known to be the original (a journal set
  // aside then, an empty file it began in, another name of the file).
  JournalBeginning beginning;
  bool marked() const { return !beginning.setAside.empty() || beginning.flags != 0; }
  // Of a journal whose bytes hold together, in any state: the entries of
  // its header's outdated list that no recorded run has fed since from a
  // file written after the update was found (stillOutdated). Information
  // only: no plan depends on it. Set by JournalView, not by classifyJournal.
  std::vector<OutdatedEntry> outdated;

  // Unfinished: what finishing it did, in words.
  std::string finished() const;

  // Whether the journal must not be acted on: --undo and --restore refuse,
  // unpack --check fails, and a run sets it aside.
  bool untrusted() const {
    return state == State::Stale || state == State::Damaged || state == State::Unreadable;
  }
};

// Classifies the journal's contents against an archive of length bytes
// whose index (as it stands on disk) is index. Pure: reads nothing.
//
// A run that another program's entries keep from cutting the archive
// back is no reason to refuse: the plan then cuts nothing (edited), since
// leaving bytes behind loses nothing.
//
// The journal describes the archive only where the lengths it records
// follow one another from its original length (which lies past the end of
// the index), every field it names is an entry's and holds what the
// journal says it held before or after (or a mix of the two, a write torn
// by a power loss), and the plan that follows (finishing, undo, restore)
// leaves no entry that the plan does not write pointing past the new end
// when it points inside the archive now. Anything else is Stale or
// Damaged: a reason to stop, never to cut.
JournalVerdict classifyJournal(const JournalContents& journal, const Index& index, int64_t length);
