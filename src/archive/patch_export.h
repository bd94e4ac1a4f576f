// repack --export: what the journal's runs changed, as a folder that a
// player copies into another copy of the game and applies with a plain run
// (the manifest in it tells that run which originals the patch was made
// for; patch_manifest.h). It tells what happened to a listener (its words:
// export_messages.h) and returns its counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/file_system.h"
#include "archive/report.h"
#include "archive/status.h"
#include "archive/unpack_outcome.h"

class Archive;

// One kind of line per value; each outcome's severity is named beside it.
enum class ExportEvent {
  Exported,        // note: `entries` written into `folder`, the manifest listing them
  UnwritableName,  // warning: no file can have the name of the entry `subject`
  // Errors, nothing exported.
  NoJournal,         // no journal (`journal`) tells what the runs changed
  CutShort,          // a command was cut short (`why`): a run finishes it first
  OriginalAgain,     // the archive is the journal's original again (`why`)
  NotDescribed,      // the journal is stale, damaged or unreadable (`why`)
  OriginalsChanged,  // the originals of `entries` (the first: `name`) are not the journal's
  NothingDiffers,    // no entry differs from its original
  Failed,            // opening the archive: its Status as it stands
  FailedNothingExported,  // reading the journal or the archive: its Status as it stands
  // Errors, the patch in `folder` incomplete.
  Incomplete,     // `entries` could not be written; no manifest
  NotCompleted,   // the README or the manifest could not be written: its Status
};

struct ExportOutcome {
  ExportEvent event = ExportEvent::Failed;
  Severity severity = Severity::Error;
  // Ok, or what failed: a refusal's code says what kind (its words are the
  // event's); a failure of the layers below carries their message.
  Status status;
  std::string subject;  // the archive, as given; UnwritableName: the entry's name
  std::string folder;   // the export's
  std::string journal;  // the archive's journal
  std::string why;      // the journal's verdict, in its words
  size_t entries = 0;   // exported, or those a failure counts
  std::string name;     // OriginalsChanged: the first of them, as messages show it
};

// What an export did: Ok, or the code of what failed (its words were
// told); how many entries it exported, could not write, and left out for
// their names.
struct ExportReport {
  Status status;
  size_t exported = 0;
  long notWritten = 0;
  size_t unwritable = 0;

  bool failed() const { return !status.ok(); }
};

// Whether folder may take an export: it is new, or an empty folder. A
// failure says why not: a Usage error where it is not such a folder (or
// none is named), and nothing was written.
Status checkExportFolder(const std::string& folder, FileSystem& fs = systemFileSystem());

// Writes into folder, for every entry of the archive whose fields differ
// from the originals its journal recorded: its data under gameFiles/ by its
// name, the manifest, and a README for players. An error (nothing but what
// was written so far, and no manifest) without a journal that describes
// the archive, or where nothing differs. The entries' data is written as
// unpack extracts it (extraction.h), each file's lines told to files;
// everything through fs.
ExportReport exportPatch(const std::string& archivePath, const std::string& folder,
                         Listener<UnpackOutcome>& files, Listener<ExportOutcome>& listener,
                         FileSystem& fs = systemFileSystem());

// The README that goes with an export, for players: what the patch
// changes (names as messages show them) and how to apply it. CR LF line
// ends, for Windows' editors.
std::string patchReadme(const std::string& archiveName, const std::vector<std::string>& names);
