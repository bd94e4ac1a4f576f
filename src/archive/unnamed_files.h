// The files under gameFiles/ that no entry of the archive names: a run of
// repack warns of them, each with the entry whose name it most likely
// misspells, and says why it found nothing where it found no replacement;
// a dry run lists every one, with how it is close to an entry's name.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "archive/archive.h"
#include "archive/names.h"
#include "archive/report.h"
#include "archive/run_outcome.h"
#include "archive/scan.h"

// The files a run found, by pathKey, each with the first entry it feeds.
using FilesFound = std::unordered_map<std::string, std::string>;

// How the files are listed: a run lists the first 20, the likely
// misspellings first, and points to a dry run for the rest; a dry run
// lists every one, a folder that no entry's name passes through as one
// line with its count, each with the hint that UnnamedHint names.
enum class UnnamedList { Short, Complete };

// After a run that found replacements (found): names the files under
// gameFiles/ that no entry names, where some are.
void warnUnnamed(const Archive& archive, ReplacementScan& scan, const FilesFound& found,
                 Listener<RunOutcome>& listener, UnnamedList list = UnnamedList::Short);

// After a run that found no replacement: says why, where gameFiles/ is
// missing or holds only files that no entry names.
void explainNothingFound(const Archive& archive, ReplacementScan& scan,
                         Listener<RunOutcome>& listener, UnnamedList list = UnnamedList::Short);

// How the name of a file (as text, under gameFiles/) is close to the name
// of an entry (as text), tried in this order: another case, a trailing
// space or dot, other separators, accents composed or decomposed, accents
// left out, one edit in one folder of the same depth. None where it is
// none of these (or the names are the same). The Shift-JIS hints need
// the names' bytes and a code page: the listing tries them itself.
UnnamedHint closenessOf(std::string_view file, std::string_view entry);
