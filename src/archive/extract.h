// Reading an archive back out, for unpack: the listing of its entries, the
// extraction of their data into a folder (extraction.h writes them), and
// the check of an archive. Each tells its outcomes to the listener its
// caller gives (unpack_outcome.h) and returns its report; none prints.
#pragma once

#include <string>

#include "archive/file_system.h"
#include "archive/selection.h"
#include "archive/unpack_outcome.h"

// Each command reads the archive, and extractArchive writes, through fs.

// One line per entry taken, in index order, five fields with tabs between:
// name, size, position of its data, what repack would do now ("replaced",
// "unchanged", "blocked" or nothing) and "modded" when the journal shows
// that its fields are no longer their original ones. A listener whose
// reader has gone ends the listing there.
ListReport listArchive(const std::string& archivePath, Selection& selection,
                       Listener<UnpackOutcome>& listener,
                       FileSystem& fs = systemFileSystem());

// Writes each entry taken to folder/name, never over a different file and
// never through a link below folder, each through a temporary file in its
// folder that takes its real name only when complete. A file already there
// with exactly the entry's bytes is done; temporary files of a killed run
// in the folders it writes go. A folder that cannot be written into stops
// the run at its first error. With originals, each entry that the journal
// shows changed is extracted as it was before the first recorded run (its
// data is still in the archive: nothing is overwritten); refused where no
// journal describes the archive.
ExtractionReport extractArchive(const std::string& archivePath, const std::string& folder,
                                Selection& selection, Listener<UnpackOutcome>& listener,
                                bool originals = false,
                                FileSystem& fs = systemFileSystem());

// Writes the entries that a game's update changed among those the
// user's files replace, and those it moved them to, into folder as
// extractArchive does, each as the new version holds it: before the first
// run on the new version, what the entries hold; after it, the fields the
// run found (its journal's originals), told against the journal it set
// aside. Refused where no journal tells of an update.
ExtractionReport extractUpdated(const std::string& archivePath, const std::string& folder,
                                Listener<UnpackOutcome>& listener,
                                FileSystem& fs = systemFileSystem());

// Reads the whole index and tells, an outcome each, what the archive
// holds: entries, those pointing outside it (each named in an error),
// those sharing their data, the data area, the bytes no entry covers, and
// the journal's state with the bytes a --restore and a fresh run would
// give back. Never writes.
CheckReport checkArchive(const std::string& archivePath, Listener<UnpackOutcome>& listener,
                         FileSystem& fs = systemFileSystem());
