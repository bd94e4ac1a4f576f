// The files under gameFiles/ that no entry of the archive names: a run of
// repack warns of them, each with the entry whose name it most likely
// misspells, and says why it found nothing where it found no replacement.
#pragma once

#include <string>
#include <unordered_map>

#include "archive/archive.h"
#include "archive/names.h"
#include "archive/report.h"
#include "archive/run_outcome.h"
#include "archive/scan.h"

// The files a run found, by pathKey, each with the first entry it feeds.
using FilesFound = std::unordered_map<std::string, std::string>;

// After a run that found replacements (found): names the files under
// gameFiles/ that no entry names, where some are.
void warnUnnamed(const Archive& archive, ReplacementScan& scan, const FilesFound& found,
                 Listener<RunOutcome>& listener);

// After a run that found no replacement: says why, where gameFiles/ is
// missing or holds only files that no entry names.
void explainNothingFound(const Archive& archive, ReplacementScan& scan,
                         Listener<RunOutcome>& listener);
