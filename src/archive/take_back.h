// repack --undo and --restore: the archive's recorded runs taken back, by
// the journal protocol (journal_writer.h).
#pragma once

#include <string>

#include "archive/console.h"

// repack --undo and --restore on the archive at archivePath: every failure
// is an error on the console, and a refusal changes nothing.
void undoLastRun(const std::string& archivePath, Console& console);
void restoreOriginal(const std::string& archivePath, Console& console);
