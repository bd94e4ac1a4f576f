// One run of repack over one archive: the scan over the index, the
// replacement of every entry that has a file under gameFiles/, and the
// durable commit of the new index fields.
#pragma once

#include <string>

#include "archive/console.h"

// The archive a run patches when the command line names none.
inline constexpr const char* kDefaultArchive = "00000000.cfsi";

// Patches the archive at archivePath from gameFiles/ under the working
// directory and returns the exit status: 0 when every replacement found was
// applied, 1 when anything failed. The archive is never left pointing at
// bytes that are not on stable storage.
int patchArchive(const std::string& archivePath, Console& console);
