// repack --export: what the journal's runs changed, as a folder that a
// player copies into another copy of the game and applies with a plain run
// (the manifest in it tells that run which originals the patch was made
// for; patch_manifest.h).
#pragma once

#include <string>
#include <vector>

#include "archive/console.h"
#include "archive/file_system.h"
#include "archive/status.h"

// Whether folder may take an export: it is new, or an empty folder. A
// failure says why not; it is a usage error, and nothing was written.
Status checkExportFolder(const std::string& folder, FileSystem& fs = systemFileSystem());

// Writes into folder, for every entry of the archive whose fields differ
// from the originals its journal recorded: its data under gameFiles/ by its
// name, the manifest, and a README for players. An error (nothing but what
// was written so far, and no manifest) without a journal that describes
// the archive, or where nothing differs. Through fs.
void exportPatch(const std::string& archivePath, const std::string& folder, Console& console,
                 FileSystem& fs = systemFileSystem());

// The README that goes with an export, for players: what the patch
// changes (names as messages show them) and how to apply it. CR LF line
// ends, for Windows' editors.
std::string patchReadme(const std::string& archiveName, const std::vector<std::string>& names);
