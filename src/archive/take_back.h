// repack --undo and --restore: the archive's recorded runs taken back, by
// the journal protocol (transaction.h).
#pragma once

#include <string>

#include "archive/console.h"
#include "archive/file_system.h"

// repack --undo and --restore on the archive at archivePath: every failure
// is an error on the console, and a refusal changes nothing. Through fs.
void undoLastRun(const std::string& archivePath, Console& console,
                 FileSystem& fs = systemFileSystem());
void restoreOriginal(const std::string& archivePath, Console& console,
                     FileSystem& fs = systemFileSystem());
