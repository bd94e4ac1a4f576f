// The words of repack --export: each outcome it tells (patch_export.h) as
// its line.
#pragma once

#include <string>

#include "archive/patch_export.h"

// The line of outcome, without the program's name or its kind (the
// console adds "repack: error: " to an error's).
std::string textOf(const ExportOutcome& outcome);
