/*
 * Builds the layers in rising precedence: the names under mods/ are listed, sorted and sifted for
 * folders, then the working folder's own layer is appended. Both output lists are emptied first
 * and filled along the way, so after a failure they may hold only part of the result.
 */
#include "archive/layers.h"

#include <algorithm>
#include <utility>

#include "archive/folder_listing.h"

Status findLayers(FileSystem& fs, Layers* layers, std::vector<NotAMod>* ignored) {
  layers->clear();
  ignored->clear();
  FolderListing listing;
  bool exists = false;
  const std::string mods(kModsFolder);
  Status s = listing.list(fs, mods, &exists);
  if (!s.ok()) return s;
  if (!exists) {
    // Something else at its name would take every mod the journal knows
    // for removed.
    PathKind kind = PathKind::Absent;
    s = fs.lookUp(mods, &kind);
    if (!s.ok()) return s;
    if (kind != PathKind::Absent) {
      return Status::IOError(mods + ": not a folder; the mods of earlier runs would all be taken "
                                    "for removed (move it away, or make mods/ a folder)");
    }
  }
  std::vector<std::pair<std::string, FolderListing::Kind>> names;
  // Without a mods/ folder names stays empty, the loop adds nothing and the own layer stands
  // alone.
  if (exists && !listing.entries(&names)) {
    return Status::IOError(mods + "/: holds a name that is no text; rename it");
  }
  // Byte order, the same on every system and in every locale.
  std::sort(names.begin(), names.end());
  // Digits compare as bytes: 10-a sorts before 9-a, so 9-a wins over it.
  for (const auto& [name, kind] : names) {
    const std::string path = mods + "/" + name;
    bool folder = kind == FolderListing::Kind::Folder, link = false;
    // An entry listed as Other may still walk as a folder, and is then a mod.
    if (kind == FolderListing::Kind::Other) {
      FileSystem::InWalk walk = FileSystem::InWalk::File;
      s = fs.walkKind(path, &walk);
      if (!s.ok()) return s;
      folder = walk == FileSystem::InWalk::Folder;
      link = walk == FileSystem::InWalk::LinkToFolder;
    }
    if (!folder) {
      ignored->push_back({path, link});
      continue;
    }
    layers->push_back(std::make_unique<Layer>(fs, path, path + "/"));
  }
  // The empty folder string is what makes own() true.
  layers->push_back(std::make_unique<Layer>(fs, std::string(kOwnLayer), std::string()));
  return Status::Ok();
}
