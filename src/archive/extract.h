// Reading an archive back out, for unpack: the listing of its entries, the
// extraction of their data into a folder (extraction.h writes them), and
// the check of an archive. Every failure is an error on the console.
#pragma once

#include <string>

#include "archive/console.h"
#include "archive/file_system.h"
#include "archive/selection.h"

// Each command reads the archive, and extractArchive writes, through fs.

// One line per entry taken, in index order, five fields with tabs between:
// name, size, position of its data, what repack would do now ("replaced",
// "unchanged", "blocked" or nothing) and "modded" when the journal shows
// that its fields are no longer their original ones. A reader that closes
// the pipe ends the listing quietly.
void listArchive(const std::string& archivePath, Selection& selection, Console& console,
                 FileSystem& fs = systemFileSystem());

// Writes each entry taken to folder/name, never over a different file and
// never through a link below folder, each through a temporary file in its
// folder that takes its real name only when complete. A file already there
// with exactly the entry's bytes is done; temporary files of a killed run
// in the folders it writes go. A folder that cannot be written into stops
// the run at its first error. With originals, each entry that the journal
// shows changed is extracted as it was before the first recorded run (its
// data is still in the archive: nothing is overwritten); an error where no
// journal describes the archive.
void extractArchive(const std::string& archivePath, const std::string& folder, Selection& selection,
                    Console& console, bool originals = false, FileSystem& fs = systemFileSystem());

// Reads the whole index and reports, a line each, what the archive holds:
// entries, those pointing outside it (each named on stderr), those sharing
// their data, the data area, the bytes no entry covers, and the journal's
// state with the bytes a --restore and a fresh run would give back. Never
// writes.
void checkArchive(const std::string& archivePath, Console& console,
                  FileSystem& fs = systemFileSystem());
