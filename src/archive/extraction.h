// The writing of an archive's entries into a folder, for unpack and for
// repack --export: each through a temporary file in its folder that takes
// its real name only when complete, never over a different file and never
// through a link below the folder.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "archive/archive.h"
#include "archive/by_position.h"
#include "archive/layout.h"
#include "archive/selection.h"
#include "archive/unpack_outcome.h"

// Writes each entry of archive (open, its index loaded) that selection
// takes to folder/name, as extractArchive (extract.h) says, telling
// listener an outcome per entry and its counts in a Summary at the end;
// originals, where given, are fields to extract instead of the entries'
// own, by position.
ExtractionReport extractSelection(Archive& archive, const std::string& folder, Selection& selection,
                                  Listener<UnpackOutcome>& listener,
                                  const ByPosition<EntryFields>* originals = nullptr);

// The same for the entries at positions only, each by its own name
// whatever a pattern would make of it; fields, where given, are fields to
// extract instead of the entries' own, by position.
ExtractionReport extractAt(Archive& archive, const std::string& folder,
                           const std::set<int64_t>& positions, Listener<UnpackOutcome>& listener,
                           const ByPosition<EntryFields>* fields = nullptr);

// Writes each entry of archive (open, its index loaded) whose position
// paths holds to folder/path (UTF-8 text, '/' between folders) as
// extractArchive does, telling listener an outcome per entry, and no
// Summary: the caller sums up.
ExtractionReport extractEntries(Archive& archive, const std::string& folder,
                                const std::map<int64_t, std::string>& paths,
                                Listener<UnpackOutcome>& listener);
