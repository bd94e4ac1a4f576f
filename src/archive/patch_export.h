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

// What an export adds to the patch beside the entries' data.
struct ExportOptions {
  // The translator's words for the version of the game the patch is for
  // ("" for none): in the manifest and the README.
  std::string title;
  // A program that goes with the patch, copied into it under its own file
  // name ("" for none): on Windows the running repack.exe, so that a
  // player double-clicks it there.
  std::string program;
};

// Writes into folder, for every record of the archive whose fields differ
// from the originals its journal recorded: its data under gameFiles/ by
// its portable name (portableName, names.h), the manifest, a README for
// players, two batch files that take the patch back on Windows, and the
// program options name. An error (nothing but what was written so far,
// and no manifest) without a journal that describes the archive, or where
// nothing differs. The entries' data is written as unpack extracts it
// (extraction.h), each file's lines told to files; everything through fs.
ExportReport exportPatch(const std::string& archivePath, const std::string& folder,
                         const ExportOptions& options, Listener<UnpackOutcome>& files,
                         Listener<ExportOutcome>& listener, FileSystem& fs = systemFileSystem());

// What the README of an export says about the patch.
struct ReadmeFacts {
  std::string archiveName;  // the archive's file name
  int64_t length = 0;       // its length before any run, where the patch was made
  std::string title;        // the translator's words for the version, or ""
  std::string program;      // the program that comes with the patch, or ""
  std::vector<std::string> names;  // of the entries it changes, as UTF-8 text
};
// The README that goes with an export, for players, in UTF-8 with CR LF
// line ends (for Windows' editors): what to do first, for Windows and for
// Linux, which version of the game the patch is for, how to take it back,
// and then the entries it changes.
std::string patchReadme(const ReadmeFacts& facts);
