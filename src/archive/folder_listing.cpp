// The platform-neutral half of a folder's listing: how a name is found in
// it. Each platform's file lists the folder.
#include "archive/folder_listing.h"

#include <algorithm>
#include <cstring>

#include "archive/file_platform.h"
#include "archive/file_system.h"
#include "archive/name_rules.h"

Status FolderListing::list(FileSystem& fs, const std::string& path, bool* exists, bool stamps) {
  return fs.listFolder(path, exists, stamps, this);
}

Status SystemFileSystem::listFolder(const std::string& path, bool* exists, bool stamps,
                                    FolderListing* listing) {
  return listing->listBySystem(path, exists, stamps);
}

bool FolderListing::comparable(std::string_view component) {
  return systemNameRules().isPlain(component);
}

uint64_t FolderListing::keyHash(std::string_view key) {
  // The length and the last eight bytes (all of a shorter key), mixed by
  // one multiplication: its high bits pick the word and the bit.
  uint64_t tail = 0;
  const size_t n = std::min(key.size(), sizeof tail);
  if (n > 0) std::memcpy(&tail, key.data() + key.size() - n, n);
  return (tail ^ key.size()) * 0x9E3779B97F4A7C15u;
}

void FolderListing::noteKeys() {
  size_t words = 1;
  while (words * 64 < names_.size() * 8) words *= 2;
  keyBits_.assign(words, 0);
  for (const auto& [key, listed] : names_) {
    const uint64_t h = keyHash(key);
    keyBits_[(h >> 32) & (words - 1)] |= uint64_t{1} << (h >> 58);
  }
}

bool FolderListing::mayHold(std::string_view key) const {
  if (keyBits_.empty()) return !names_.empty();
  const uint64_t h = keyHash(key);
  return ((keyBits_[(h >> 32) & (keyBits_.size() - 1)] >> (h >> 58)) & 1) != 0;
}

PathKind FolderListing::answerFor(std::string_view key, std::string_view component) const {
  if (!mayHold(key)) return certain_ ? PathKind::Absent : PathKind::Unknown;
  auto it = names_.find(key);
  if (it == names_.end()) return certain_ ? PathKind::Absent : PathKind::Unknown;
  return it->second.spelling == component ? PathKind::Present : PathKind::Unknown;
}

const FolderListing::Listed* FolderListing::find(std::string_view key,
                                                 std::string_view component) const {
  if (!mayHold(key)) return nullptr;
  auto it = names_.find(key);
  return it != names_.end() && it->second.spelling == component ? &it->second : nullptr;
}
