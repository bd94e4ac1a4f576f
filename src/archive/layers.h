// The layers a run applies: each mod in its own folder under mods/, in the
// byte order of the folders' names (10-font before 20-translation), each
// later one winning over the earlier, and last gameFiles/ of the working
// folder, which wins over every mod. A layer is laid out as a game folder:
// its gameFiles/ and, for a shared patch, its repack-patch.txt.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/file_system.h"
#include "archive/patch_apply.h"
#include "archive/scan.h"
#include "archive/status.h"

// The folder of mods beside gameFiles/, and the name of the working
// folder's own layer (what the journal and unpack --list call it).
inline constexpr std::string_view kModsFolder = "mods";
inline constexpr std::string_view kOwnLayer = "gameFiles";

struct Layer {
  Layer(FileSystem& fs, std::string layerName, std::string layerFolder)
      : name(std::move(layerName)),
        folder(std::move(layerFolder)),
        scan(fs, folder + std::string(kGameFiles)) {}
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;

  std::string name;    // "mods/10-font", or kOwnLayer
  std::string folder;  // "mods/10-font/", or "" for the working folder
  ReplacementScan scan;  // of its gameFiles/
  SharedPatch patch;
  bool patched = false;  // it holds a shared patch's manifest, read into patch

  bool own() const { return folder.empty(); }
};

using Layers = std::vector<std::unique_ptr<Layer>>;

// What is under mods/ and is no mod: a file, or a link to a folder (never
// followed there, as under gameFiles/).
struct NotAMod {
  std::string path;
  bool link = false;
};

// The layers in the working folder of fs, lowest first: one for each
// folder under mods/ (anything else there is no mod: a warning names each,
// into *ignored), then the working folder's own. No manifest is read here.
// A mods/ that cannot be listed, or that is no folder, is a failure.
Status findLayers(FileSystem& fs, Layers* layers, std::vector<NotAMod>* ignored);

// Whether name is a mod's layer name ("mods/..."), rather than the own.
inline bool isModLayer(std::string_view name) {
  return name.size() > kModsFolder.size() && name.substr(0, kModsFolder.size()) == kModsFolder &&
         name[kModsFolder.size()] == '/';
}
