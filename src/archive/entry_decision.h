// The one decision of what a run of repack would do with an entry now:
// repack acts on it, and unpack --list shows it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.h"
#include "archive/file.h"
#include "archive/journal_check.h"
#include "archive/names.h"
#include "archive/report.h"
#include "archive/scan.h"

// A replacement file as a run opened it: its path under gameFiles/, the
// open file (closed where the run holds too many open) and its stamp as
// measured when it was opened.
struct OpenedReplacement {
  std::string path;
  File file;
  FileStamp stamp;
};

struct EntryDecision {
  enum class Action {
    None,       // no replacement, or an empty one: the entry stays as it is
    Replace,    // a replacement that differs from the entry's data
    Unchanged,  // a replacement that holds exactly the entry's bytes
    Blocked,    // a replacement repack cannot use: unsafe name, failed lookup, not a file
  };
  Action action = Action::None;
  bool found = false;  // something is at the path: repack announces it
  // For Blocked: why the replacement cannot be used, and how repack tells
  // it: a Warning, or an Error that fails the run.
  Status why;
  Severity severity = Severity::Warning;
  // The replacement was found at the name repack 1.1 read the entry as,
  // which it should no longer have: repack warns of it.
  bool foundUnderOldName = false;
  // For Replace: the replacement as it was measured, and open; the copy
  // checks that it is still this file, unchanged.
  OpenedReplacement replacement;
};

// A replacement opened before its entry is decided: what
// openReplacementFor gave for its path ("" for none), for decideEntry to
// take.
struct OpenedAhead {
  OpenedReplacement replacement;
  Status status;
};

// Opens each of the replacements whose path is given, several at a time:
// an open waits on the file system, and waits overlap.
void openAhead(Archive& archive, std::vector<OpenedAhead>* files);

// Decides for the entry of the open archive (archiveLength bytes long) called
// name: finds its replacement under gameFiles/ through the run's scan (its
// path into *sourcePath), opens it and compares it with the entry's data.
// Only a replacement to copy stays open, in the decision.
//
// copies, where given, are the journal's last copies into entries, by the
// position of their fields: when this entry still holds the fields of its
// copy and the file is the very one that was copied, unchanged (its
// identity, size and both times) and not racy, the entry is Unchanged
// without a byte of either being read.
//
// ahead, where given, is the replacement opened ahead at the path the
// scan finds; a file at another path is opened now.
EntryDecision decideEntry(ReplacementScan& scan, Archive& archive, const IndexEntry& entry,
                          std::string_view name, int64_t archiveLength, std::string* sourcePath,
                          const ByPosition<RecordedCopy>* copies = nullptr,
                          OpenedAhead* ahead = nullptr);

// Opens a replacement and checks what every one must be: a regular file,
// not the archive itself, less than 2 GiB. *stamp says what it is now.
Status openReplacementFor(Archive& archive, const std::string& sourcePath, const std::string& shown,
                          File* source, FileStamp* stamp);
