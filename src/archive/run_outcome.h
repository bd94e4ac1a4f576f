// What a run of repack tells as it goes (one RunOutcome for each line it
// has to say) and the report it returns. The words are textOf's
// (run_messages.h); the parts of the run tell the outcomes, each with the
// Severity it has.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "archive/report.h"
#include "archive/status.h"

// What a run did. Every file announced is counted once: added, unchanged,
// failed or skipped (empty, or not a regular file).
// Of those added, reused were pointed at data the archive held already;
// pointedBack counts the entries a run gave their originals back.
struct RunCounts {
  long found = 0, unchanged = 0, failed = 0, added = 0, skipped = 0;
  int64_t addedBytes = 0;
  long reused = 0, pointedBack = 0;
};

// What came of the records a shared patch lists: applied (now, or before),
// left as they are for each reason, and failed otherwise.
struct PatchCounts {
  long listed = 0, applied = 0, otherVersion = 0, notInGame = 0, missing = 0, damaged = 0;
  long failed = 0;
  long above = 0;  // a mod's records that a layer above it gives the entry of
};

enum class RunEvent {
  // The start: the archive, its index and its journal.
  CannotOpen,            // the archive cannot be opened (the line before its error)
  NotStarted,            // status: the archive, its index or its journal refuses the run
  Truncated,             // count entries point past the archive's end, bytes long
  AddFiles,              // the scan begins
  JournalFinished,       // detail: what the journal finished that a command cut short
  OriginalsUncompared,   // status: the originals could not be compared; nothing added
  UpdateUnknown,         // status: the same, where the journal is set aside all the same
  JournalUnreadable,     // subject, the journal, cannot be read (detail why); nothing added
  OriginalAgain,         // the journal is dropped: the archive is the original again
  AsFoundAgain,          // the same, for a journal begun on an archive it did not know
  JournalSetAside,       // subject, the journal, set aside as other (for reason)
  JournalNotSetAside,    // status: the same could not be done; nothing added
  NewJournalUnreadable,  // the journal begun in place of other does not read back
  UpdateChanged,         // names: the entries a game's update changed
  UpdateHowToCompare,    // names: how to extract their new versions from archive
  UpdateRemoved,         // names: the entries a game's update removed
  UpdateMoved,           // names: the entries a game's update moved to other names
  UpdateMove,            // names: one of them (or a folder of them), its name before and now
  UpdateNotFromEarlier,  // names: those it changed whose files are written since
  // The scan.
  Adding,             // path: a replacement found, as standard output shows it
  FoundUnderOldName,  // subject found where repack 1.1 read the entry called name
  FeedsTwoEntries,    // subject, one file, feeds the entries called other and name
  Blocked,            // status: why subject cannot be used (a warning or an error)
  LeftUnchanged,      // status: why subject's entry is left unchanged
  NothingAdded,       // status: why the run adds nothing
  UnnamedUnlisted,    // status: why gameFiles/ could not be listed
  NoGameFiles,        // there is no gameFiles/ folder
  NoneNamed,          // count files under gameFiles/, none named by an entry
  Unnamed,            // count files under gameFiles/ named by no entry
  UnnamedFile,        // path, one of those, with name, the entry it likely misspells
  MoreUnnamed,        // count more of those
  PatchUnusable,      // status: the shared patch's manifest cannot be used
  PatchOtherVersion,  // names: entries not the version the patch was made for
  PatchNotInGame,     // names: entries the patch lists that the archive has no record of
  PatchMissing,       // names: entries the patch lists whose files are missing
  PatchDamaged,       // names: entries whose files are not the data the manifest gives
  PatchMadeFor,       // the patch was made from another version of archive (detail: its title)
  // The layers: mods under mods/, and gameFiles/.
  ModsUnlisted,          // status: why mods/ could not be listed; nothing added
  NotAMod,               // subject, under mods/, is no folder: not applied
  LinkedMod,             // subject, under mods/, is a link to a folder: not followed
  ModGone,               // subject, a mod the journal knows, is gone: count entries go back
  ModNoLongerGives,      // subject, a mod, no longer gives count entries it fed: they go back
  LayerConflict,         // subject, an entry, fed by the layer other and by names (losing)
  OtherFileFedLast,      // subject replaces the entry called name, which other fed last
  NotPointedBack,        // status: why subject cannot go back to its original
  RevertMatchesNothing,  // subject, a --revert pattern, matches no entry
  RevertAgain,           // names: the files a run would apply again to entries put back
  RevertNothing,         // no entry --revert matches is modded: nothing to put back
  // The append.
  NoSpace,             // the run needs bytes, the disk has total free; nothing added
  NoRoomForEntry,      // the archive's data area holds count sectors: subject not added
  NotAdded,            // status: why subject was not added
  ChangedWhileCopied,  // subject changed while it was copied
  Copying,             // a status line: bytes of total copied in seconds, now subject
  Syncing,             // a status line: the commit's sync
  StatusCleared,       // the status line goes
  // The journal's side of the append and the commit.
  NoMarkLeft,        // no journal can say that an unrecorded run was not recorded
  Unrecorded,        // the run is not recorded (other: the journal that calls it another's)
  NotCutBack,        // status: the archive could not be cut back to bytes
  NoEntryChanged,    // status: the data could not be synced; no entry was changed
  RunNotRecorded,    // status: the journal could not record the run
  FieldNotWritten,   // status: subject's entry could not be pointed at its new data
  FieldNotRestored,  // status: subject's entry could not get its old fields back
  NextRunFinishes,   // the next run points the entries at their new data
  RecordNotDropped,  // status: the next run takes this run back
  NotDurable,        // status: the new entries may not survive a power loss
  Failed,            // status: a failure, in its own words
  // The end.
  LengthUnread,  // status: the archive's length after the run
  Summary,       // counts, and bytes the archive grew by (where lengthKnown)
  PatchSummary,  // patch: what came of the records a shared patch lists
  // Where the run works, and what it says again at its very end.
  NoArchive,      // names: the folders with no default archive in them; nothing done
  Applying,       // path: the gameFiles/ folder applied, to archive, both as full paths
  Recap,          // count files failed or were skipped: the closing list begins
  Recalled,       // detail: one of them, in the words it was told in
  RecalledMore,   // count more of them, all above (and in path, the log, where given)
  LogWritten,     // path: the log of everything the run printed
  LogNotWritten,  // status: why the log could not be written
  // A dry run (--dry-run): what a run would do where it would write.
  WouldFinishCutShort,  // detail: what a command cut short; a run would finish it first
  WouldDropCutShort,    // detail: the same, where a run would drop what it left
  WouldSetAside,        // subject, the journal, would be set aside (as JournalSetAside)
  WouldDropJournal,     // a run would drop the journal (original: as the journal found it)
  DryRunSummary,        // counts a run would reach, bytes the archive would grow by
  DryRunPatchSummary,   // patch: what a run would make of a shared patch's records
  // The files named by no entry, in full (a dry run), and after a short list.
  UnnamedFolder,  // path, a folder under gameFiles/ that no entry's name passes through,
                  // holding count such files (other: the entry's folder one edit away)
  SeeDryRun,      // the list above was cut short: repack --dry-run lists every file
};

// How a file that no entry names is close to the name of one (the entry's
// name in UnnamedFile's name), as a dry run lists it.
enum class UnnamedHint {
  None,
  Loose,           // another case or separators (_, -, spaces), as a run lists it
  Case,            // another case only
  TrailingSpaceOrDot,  // a component ends in spaces or dots the other lacks
  Decomposed,      // the file's accents decomposed (as macOS writes names), the entry's composed
  Composed,        // the file's composed, the entry's decomposed
  Accent,          // letters without their accents on one side
  Folder,          // one folder one edit away (other: the file's folder, the entry's in detail)
  ShiftJisSavedAsUtf8,  // the entry's bytes, read as Shift-JIS, are the file's name
  Utf8SavedAsShiftJis,  // the file's bytes, read as Shift-JIS, are the entry's name
};

// Why the journal is set aside.
enum class SetAsideReason { Updated, NotAsItBegan, NoFingerprints, Stale, Damaged };

struct RunOutcome {
  RunEvent event = RunEvent::Failed;
  Severity severity = Severity::Error;
  Status status{};        // what failed, where something did
  std::string subject{};  // the file, entry, archive or journal it is about, as messages show it
  std::string path{};     // a path as found, for the texts that show it themselves
  std::string name{};     // an entry's name, as the index has it
  std::string other{};    // a second name or path
  std::string archive{};  // the archive's path
  std::string detail{};   // words a lower layer gave (a journal's why, what it finished)
  std::vector<std::string> names{};  // entries' names (as shown, or as the index has them)
  int64_t bytes = 0;
  int64_t total = 0;
  double seconds = 0;
  int64_t count = 0;
  SetAsideReason reason = SetAsideReason::Damaged;
  bool original = false;     // JournalSetAside: the journal describes the original
  bool lengthKnown = false;  // Summary
  RunCounts counts{};        // Summary
  PatchCounts patch{};       // PatchSummary
  UnnamedHint hint = UnnamedHint::None;  // UnnamedFile, UnnamedFolder
};

// An error of event, status saying what failed, about subject.
inline RunOutcome failure(RunEvent event, Status status, std::string subject = {}) {
  return {.event = event,
          .severity = Severity::Error,
          .status = std::move(status),
          .subject = std::move(subject)};
}

// What a run returns: its counts, and whether it failed (any error it
// told; status is the first).
struct RunReport {
  RunCounts counts{};
  PatchCounts patch{};  // where a shared patch was applied
  int64_t grewBy = 0;  // bytes, where the archive's length could be read
  long errors = 0;
  Status status{};
  bool failed() const { return errors > 0; }
};
