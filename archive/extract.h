// Reading an archive back out, for unpack: the listing of its entries and
// the extraction of their data into a folder. Every failure is an error on
// the console.
#pragma once

#include <string>

#include "archive/console.h"

// One line per entry, in index order: name, size, position of its data,
// and "replaced" when a run of repack would replace it now.
void listArchive(const std::string& archivePath, Console& console);

// Writes each entry's data to folder/name, never over a file that is there
// and never through a link below folder, each through a temporary file in
// its folder that takes its real name only when complete.
void extractArchive(const std::string& archivePath, const std::string& folder, Console& console);
