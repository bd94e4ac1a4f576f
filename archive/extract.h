// Reading an archive back out, for unpack: the listing of its entries and
// the extraction of their data into a folder.
#pragma once

#include <string>

#include "archive/console.h"

// One line per entry, in index order: name, size, position of its data,
// and "replaced" when a run of repack would replace it now. Returns the
// exit status.
int listArchive(const std::string& archivePath, Console& console);

// Writes each entry's data to folder/dirName+fileName, never over a file
// that is there, each through a temporary file in its folder that takes its
// real name only when complete. Returns the exit status: 1 when any entry
// could not be written.
int extractArchive(const std::string& archivePath, const std::string& folder, Console& console);
