// The writing of an archive's entries into a folder, for unpack and for
// repack --export: each through a temporary file in its folder that takes
// its real name only when complete, never over a different file and never
// through a link below the folder.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "archive/archive.h"
#include "archive/by_position.h"
#include "archive/console.h"
#include "archive/layout.h"
#include "archive/selection.h"

// Writes each entry of archive (open, its index loaded) that selection
// takes to folder/name, as extractArchive (extract.h) says, and sums up in
// a line; originals, where given, are fields to extract instead of the
// entries' own, by position.
void extractSelection(Archive& archive, const std::string& folder, Selection& selection,
                      Console& console, const ByPosition<EntryFields>* originals = nullptr);

// Writes the entries of archive (open, its index loaded) at positions to
// folder/name as extractArchive does, its summary line begun with
// program's name (none for ""): how many failed, a folder that cannot be made counted as
// one.
long extractEntries(Archive& archive, const std::string& folder, const std::set<int64_t>& positions,
                    Console& console, const std::string& program);
