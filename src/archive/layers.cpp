#include "archive/layers.h"

#include <algorithm>
#include <utility>

#include "archive/folder_listing.h"

Status findLayers(FileSystem& fs, Layers* layers, std::vector<std::string>* ignored) {
  layers->clear();
  ignored->clear();
  FolderListing listing;
  bool exists = false;
  const std::string mods(kModsFolder);
  Status s = listing.list(fs, mods, &exists);
  if (!s.ok()) return s;
  std::vector<std::pair<std::string, FolderListing::Kind>> names;
  if (exists && !listing.entries(&names)) {
    return Status::IOError(mods + "/: holds a name that is no text; rename it");
  }
  // Byte order, the same on every system and in every locale.
  std::sort(names.begin(), names.end());
  for (const auto& [name, kind] : names) {
    const std::string path = mods + "/" + name;
    bool folder = kind == FolderListing::Kind::Folder;
    if (kind == FolderListing::Kind::Other) {
      FileSystem::InWalk walk = FileSystem::InWalk::File;
      s = fs.walkKind(path, &walk);
      if (!s.ok()) return s;
      folder = walk == FileSystem::InWalk::Folder;
    }
    if (!folder) {
      ignored->push_back(path);
      continue;
    }
    layers->push_back(std::make_unique<Layer>(fs, path, path + "/"));
  }
  layers->push_back(std::make_unique<Layer>(fs, std::string(kOwnLayer), std::string()));
  return Status::Ok();
}
