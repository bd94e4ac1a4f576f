// What unpack's commands tell as they go (an UnpackOutcome each, to the
// listener their caller gives) and what each returns when it is done: the
// listing, the extraction into a folder and the check of an archive. The
// words of each outcome are unpack_messages.h's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/entry_decision.h"
#include "archive/journal_policy.h"
#include "archive/report.h"
#include "archive/status.h"

// One value per kind of line unpack prints.
enum class UnpackEvent {
  // Reading the archive, for every command.
  NotRead,         // the archive, or its originals' data, cannot be read (status)
  JournalNotRead,  // the journal cannot be read (status); the command goes on
  RunCutShort,     // the archive's last run was cut short (why)

  // unpack --list.
  Listed,              // an entry's line
  NothingShownModded,  // the journal does not describe the archive (why)
  PatternUnmatched,    // an --include pattern (subject) took no entry
  PatchNotUsable,      // the shared patch beside the archive cannot be used (status)
  PatchNotInGame,      // names: records the patch lists that the archive has none of

  // unpack --originals: why nothing is extracted.
  NoJournal,         // no journal beside the archive
  JournalUntrusted,  // the journal does not describe the archive (why)
  OriginalsChanged,  // originals no longer what the journal kept (names: the problems)

  // The extraction into a folder, an outcome per entry it takes; the file
  // as messages show it is the subject.
  FolderNotMade,        // the folder cannot be opened or made (status): nothing extracted
  LeftoversNotRemoved,  // a folder's temporary files of a killed run cannot be removed (status)
  LeftoversRemoved,     // count temporary files of a killed run removed from a folder
  NameSkipped,          // no file below a folder may take the entry's name
  Extracted,            // written now
  FoundWhole,           // a file with exactly the entry's bytes is there already
  Kept,                 // a different file is there: it is kept
  SamePath,             // an earlier entry was written at the same path: the first is kept
  PastEnd,              // its data runs past the end of the archive: not written
  NoFileName,           // its name names no file: not written
  AlreadyThere,         // something that is not the entry's file is there: not written
  NotWritten,           // not written (status: why)
  FolderUnusable,       // the same, and count more entries in its folder (status: why)
  FolderStops,          // not written, and folder takes no file: the extraction stops
  NotCompared,          // the data of two entries at one path could not be compared (status)
  Summary,              // the extraction's counts

  // unpack --check.
  LiesOutside,           // an entry's data lies outside the archive
  Entries,               // count entries
  PointingOutside,       // count of them pointing outside the archive
  Sharing,               // count of them sharing their data with another
  DataArea,              // bytes of the data area
  NotCovered,            // bytes of it that no entry covers
  JournalNone,           // the journal's line: none
  JournalStale,          // stale (after NoLongerMatches or UpdatedUnderFields)
  JournalDamaged,        // damaged
  JournalUnreadable,     // unreadable
  JournalDoneWith,       // the archive is its original again (why)
  JournalUnfinished,     // a run was cut short (why)
  JournalMatches,        // count runs can be undone
  NoLongerMatches,       // the journal no longer matches the archive (why)
  JournalIsDamaged,      // the journal is damaged (why)
  JournalCannotBeRead,   // the journal cannot be read (why)
  UpdatedUnderFields,    // the original's length and fields, other data in them
  UpdateNotCompared,     // the originals could not be compared with the archive (status)
  UpdateChanged,         // an update changed entries that files replace (names)
  UpdateHowToCompare,    // how to extract the new versions of those (names)
  UpdateRemoved,         // an update removed entries that files replace (names)
  UpdateMoved,           // an update moved entries that files replace to other names (names)
  UpdateMove,            // one of them, or a folder of them: its name before and now (names)
  JournalBeforeUpdate,   // the journal's line: it describes the version before an update
  NoUpdateKnown,         // --updated: the journal tells of no update of the archive
  NothingUpdated,        // --updated: the update only removed entries; nothing to extract
  UpdateNotFromEarlier,  // it changed entries whose files are written since (names)
  Outdated,              // entries whose files were made from the earlier version (names)
  OriginalsNotMatching,  // count originals that no longer match the journal
  OriginalRefused,       // one of them, as checking it found (subject, in words)
  GivenBack,             // bytes --restore and a fresh run give back

  // Where unpack works, and what an extraction says again at its very end.
  NoArchive,      // names: the folders with no default archive in them; nothing done
  Recap,          // count files failed or were skipped: the closing list begins
  Recalled,       // why: one of them, in the words it was told in
  RecalledMore,   // count more of them, all above (and in folder, the log, where given)
  LogWritten,     // folder: the log of everything the run printed
  LogNotWritten,  // status: why the log could not be written
};

// What an extraction did with the entries it took.
struct ExtractionCounts {
  long extracted = 0;     // written now
  long alreadyThere = 0;  // found whole
  long kept = 0;          // a different file there, kept
  long failed = 0;        // not written; a folder that cannot be made counts as one
  long skipped = 0;       // names no file may take

  bool operator==(const ExtractionCounts&) const = default;
};

struct UnpackOutcome {
  UnpackEvent event = UnpackEvent::NotRead;
  Severity severity = Severity::Progress;
  Status status{};        // what failed, where something did
  std::string subject{};  // the entry, file, folder, archive or journal, as messages show it

  std::string archive{};  // the archive, as the command line names it
  std::string journal{};  // the journal's path
  std::string why{};      // the journal's verdict, in words
  std::string name{};     // the entry's name as the index holds it (NameSkipped, SamePath)
  std::string earlier{};  // SamePath: the earlier entry's name as the index holds it
  bool sameData = false;  // SamePath: whether the two entries hold the same data
  std::string folder{};   // FolderStops: the folder that takes no file
  Status leftBehind{};    // why a temporary file is left behind, where one is

  // Listed: the decision repack makes for the entry now, the entry that
  // its file feeds too (as messages show it, or ""), and whether the
  // journal shows its fields changed.
  EntryDecision::Action action = EntryDecision::Action::None;
  // Where a shared patch beside the archive lists the entry: what a run
  // does with it, where that is not the action above.
  enum class Patched { No, OtherVersion, Missing, Damaged } patched = Patched::No;
  std::string feedsToo{};
  bool modded = false;
  // Listed: modded, its file in gameFiles/ made from the version before a
  // game's update and not written since.
  bool outdated = false;
  std::string layer{};  // Listed: the layer that fed the entry (gameFiles, mods/NAME), where known

  int64_t size = 0;      // of an entry's data
  int64_t position = 0;  // where an entry's data lies
  int64_t length = 0;    // of the archive
  int64_t count = 0;     // of entries, runs, files or originals
  int64_t bytes = 0;     // of the data area, or given back
  // The names an update changed or removed; what checking the originals
  // found, in words.
  std::vector<std::string> names{};
  ExtractionCounts counts{};  // Summary
};

// unpack --list.
struct ListReport {
  Status status;            // why the archive cannot be listed
  long listed = 0;          // entries listed
  bool readerGone = false;  // the listing stopped where its reader closed the pipe

  bool ok() const { return status.ok(); }
};

// An extraction into a folder, with or without --originals.
struct ExtractionReport {
  // Why nothing was extracted: the archive cannot be read, --originals
  // has no journal to trust, or the folder cannot be made.
  Status status;
  ExtractionCounts counts;

  bool ok() const { return status.ok() && counts.failed == 0; }
};

// unpack --check.
struct CheckReport {
  Status status;  // why the archive cannot be checked
  long entries = 0;
  long outside = 0;  // entries whose data lies outside the archive
  long sharing = 0;  // entries sharing their data with another
  int64_t dataArea = 0;
  int64_t notCovered = 0;
  JournalStep journal;        // what --check makes of the journal
  long changedOriginals = 0;  // originals no longer what the journal kept
  int64_t givenBack = 0;      // bytes --restore and a fresh run give back
  // Entries whose files in gameFiles/ were made from the version before a
  // game's update and are not written since (information: not a fault).
  std::vector<std::string> outdated{};

  bool ok() const {
    return status.ok() && outside == 0 && journal.action != JournalStep::Action::Refuse &&
           changedOriginals == 0;
  }
};
