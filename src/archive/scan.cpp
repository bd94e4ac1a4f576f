// The scan of gameFiles/: one lookup rule for an entry, and the listings
// that decide most entries without one.
#include "archive/scan.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>

#include "archive/name_rules.h"
#include "archive/names.h"
#include "archive/paths.h"

Status findReplacement(FileSystem& fs, std::string_view name, std::string* sourcePath,
                       PathKind* found, std::string_view gameFiles) {
  // The path as the file calls take it: on Linux reading in a code page,
  // the name's text (the file a translator made is named by it).
  sourcePath->assign(gameFiles);
  appendNamePath(name, sourcePath);
  *found = PathKind::UnsafeName;
  if (!isSafeName(name)) return Status::Ok();
  Status s = fs.lookUp(*sourcePath, found);
  if (*found != PathKind::Absent) return s;
  if (const std::string old = codePageSpelling(std::string(name)); s.ok() && !old.empty()) {
    const std::string oldPath = std::string(gameFiles) + old;
    PathKind oldKind = PathKind::Absent;
    if (fs.lookUp(oldPath, &oldKind).ok() && oldKind == PathKind::Present) {
      *sourcePath = oldPath;
      *found = PathKind::PresentUnderOldName;
    }
  }
  return s;
}

namespace {

// Whether name is read in a code page on POSIX (one chosen, and the name no
// UTF-8): its file is named by its text, not its bytes. Windows' rules are
// not asked (they would ask the system of every name).
bool readInCodePageOnPosix(std::string_view name) {
  const NameRules& rules = systemNameRules();
  return !rules.isWindows() && !rules.readsAsUtf8(name);
}

// Whether the part of a name that a listing compares may be read from one:
// safe, and on Windows ASCII (bytes beyond it are read in the code page).
bool listablePart([[maybe_unused]] std::string_view part) {
#ifdef _WIN32
  for (char c : part) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
#endif
  return true;  // a NUL byte is isSafeName's to refuse
}

// The last byte of name that a plain leaf may not hold: a separator, a
// NUL, a backslash, and on Windows a byte beyond ASCII; npos where there is
// none. Eight bytes at a time: the scan asks it of every entry.
size_t lastSpecialByte(std::string_view name) {
  constexpr uint64_t kOnes = 0x0101010101010101;
  constexpr uint64_t kLow7 = 0x7f * kOnes;
  // 0x80 in each byte of v that is 0, exactly (no borrow between bytes).
  auto zeroBytes = [](uint64_t v) { return ~(((v & kLow7) + kLow7) | v | kLow7); };
  auto isSpecial = [](unsigned char c) {
#ifdef _WIN32
    if (c >= 0x80) return true;
#endif
    return c == '/' || c == '\\' || c == '\0';
  };
  size_t end = name.size();
  for (; end >= 8; end -= 8) {
    uint64_t v;
    std::memcpy(&v, name.data() + end - 8, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    uint64_t marks = zeroBytes(v) | zeroBytes(v ^ ('/' * kOnes)) | zeroBytes(v ^ ('\\' * kOnes));
#ifdef _WIN32
    marks |= v & (0x80 * kOnes);
#endif
    // The byte at the highest address is the word's most significant.
    if (marks != 0) return end - 8 + static_cast<size_t>(63 - std::countl_zero(marks)) / 8;
  }
  for (; end > 0; --end) {
    if (isSpecial(static_cast<unsigned char>(name[end - 1]))) return end - 1;
  }
  return std::string_view::npos;
}

}  // namespace

PathKind ReplacementScan::listed(Cursor& cursor, std::string_view name, bool mayList) {
  // A name read in a code page on Linux (where one was chosen) is looked
  // up by its text: the listings hold the bytes of the names on the disk.
  // Windows leaves every byte beyond ASCII to the lookup below.
  if (readInCodePageOnPosix(name)) return PathKind::Unknown;
  // One pass back over the last component: where it starts, and whether a
  // listing may compare it (no NUL; no backslash, which the safety rule
  // splits at everywhere; on Windows nothing beyond ASCII, and comparable
  // below refuses a device's name or a trailing dot or space). Any other
  // name is looked up.
  size_t leaf = 0;
  bool plain = true;
  const size_t special = lastSpecialByte(name);
  if (special != std::string_view::npos && !isPathSeparator(name[special])) {
    // A byte the leaf may not hold: walk back to the separator.
    leaf = special;
    plain = false;
    while (leaf > 0 && !isPathSeparator(name[leaf - 1])) --leaf;
  } else if (special != std::string_view::npos) {
    leaf = special + 1;
  }
#ifdef _WIN32
  // Read back to front, the second byte of a double-byte character may
  // look like a separator: where a byte beyond ASCII comes before it, the
  // name is split front to back.
  for (size_t i = 0; i < leaf; ++i) {
    if (static_cast<unsigned char>(name[i]) >= 0x80) {
      leaf = lastComponentStart(name);
      plain = false;
      break;
    }
  }
#endif
  const std::string_view dirName = name.substr(0, leaf);
  const std::string_view leafName = name.substr(leaf);
  // Entries of one folder follow each other in an index: its part of their
  // names is judged once.
  if (!cursor.lastValid || dirName != cursor.lastName) {
    cursor.lastName.assign(dirName);
    cursor.lastValid = true;
    // A folder Windows would read as another is no listing's to answer for.
    const bool listable =
        isSafeName(dirName) && listablePart(dirName) && nameWindowsRewrites(dirName).empty();
    cursor.last = !listable ? nullptr : mayList ? &folder(dirName) : listedFolder(dirName);
  }
  const ListedFolder* last = cursor.last;
  // Long paths take the lookup's own way (its limits, Windows' \\?\ form).
  // A plain leaf that comparable takes is safe: it is no "..".
  if (!plain || last == nullptr || !last->listed || name.size() + gameFiles_.size() > 240 ||
      !FolderListing::comparable(leafName)) {
    return PathKind::Unknown;
  }
  if (!last->exists) return PathKind::Absent;
  const PathKind answer = last->listing.answer(leafName);
  if (answer == PathKind::Present && mayList) {
    listedStamp_ = last->listing.stampOf(leafName);
  }
  return answer;
}

bool ReplacementScan::files(std::vector<std::string>* out, bool* isFolder) {
  awaitTree();
  out->clear();
  *isFolder = false;
  std::vector<std::string> folders = {""};
  std::vector<std::pair<std::string, FolderListing::Kind>> names;
  while (!folders.empty()) {
    const std::string dir = std::move(folders.back());
    folders.pop_back();
    const ListedFolder& listed = folder(dir);
    if (!listed.listed) return false;
    if (!listed.exists) continue;
    *isFolder = true;  // gameFiles/ itself, first
    if (!listed.listing.entries(&names)) return false;
    for (const auto& [name, kind] : names) {
      const std::string path = gameFiles_ + dir + name;
      bool folderHere = kind == FolderListing::Kind::Folder;
      if (kind == FolderListing::Kind::Other) {
        // A type the listing did not give is asked for; a link to a folder
        // is not walked into, nor counted, as listFiles does.
        FileSystem::InWalk walk;
        if (!fs_.walkKind(path, &walk).ok()) return false;
        folderHere = walk == FileSystem::InWalk::Folder;
        if (walk == FileSystem::InWalk::LinkToFolder) continue;
      }
      if (folderHere) {
        folders.push_back(dir + name + "/");
      } else {
        out->push_back(path);
      }
    }
  }
  return true;
}

void ReplacementScan::listTreeAhead(bool stamps) {
  awaitTree();
  try {
    ahead_ = std::thread([this, stamps] { listTreeNow(stamps); });
  } catch (const std::system_error&) {
    listTreeNow(stamps);  // no thread to be had: now, on this one
  }
}

void ReplacementScan::listTree(bool stamps) {
  awaitTree();
  listTreeNow(stamps);
}

void ReplacementScan::listTreeNow(bool stamps) {
  // Listed once: a folder listed already is not listed again.
  if (treeListed_) return;
  // Lists the folders called dirs, which no listing holds yet.
  auto listAll = [&](const std::vector<std::string>& dirs) {
    std::vector<ListedFolder> made(dirs.size());
    // A thread costs about what a few listings do: one for each 16 folders,
    // up to three beside this one.
    forEachOnThreads(dirs.size(), std::min(size_t{3}, dirs.size() / 16),
                     [&](size_t i) { made[i] = listedAt(dirs[i], stamps); });
    for (size_t i = 0; i < dirs.size(); ++i) folders_.emplace(dirs[i], std::move(made[i]));
  };
  std::vector<std::pair<std::string, FolderListing::Kind>> names;
  std::vector<std::string> level = {""};  // gameFiles/ itself, then a level at a time
  if (folders_.count("") == 0) listAll(level);
  while (!level.empty()) {
    // The folders the listings of this level show, in the key files uses.
    std::vector<std::string> next;
    for (const std::string& dir : level) {
      const ListedFolder& listed = folders_.find(dir)->second;
      if (!listed.listed || !listed.exists || !listed.listing.entries(&names)) continue;
      for (const auto& [name, kind] : names) {
        std::string child = dir + name + "/";
        if (kind == FolderListing::Kind::Folder && folders_.count(child) == 0) {
          next.push_back(std::move(child));
        }
      }
    }
    listAll(next);
    level = std::move(next);
  }
  treeListed_ = true;
}

bool ReplacementScan::absent(std::string_view name) {
  awaitTree();
  listedStamp_ = nullptr;
  return listed(cursor_, name, true) == PathKind::Absent;
}

PathKind ReplacementScan::listedAnswer(std::string_view name, size_t dirLength,
                                       uint32_t dirRecord) {
  awaitTree();
  listedStamp_ = nullptr;
  return listedAnswer(cursor_, name, dirLength, dirRecord, true);
}

PathKind ReplacementScan::listedAnswer(Cursor& cursor, std::string_view name, size_t dirLength,
                                       uint32_t dirRecord, bool mayList) {
  if (cursor.absentRecordValid && dirRecord == cursor.absentRecord && dirLength <= name.size() &&
      !readInCodePageOnPosix(name)) {
    // The folder is the one of the entry before: where the leaf would be
    // split there too and compared, the listing's answer is that it is not
    // there, as listed gives it.
    const std::string_view leafName = name.substr(dirLength);
    if (lastSpecialByte(leafName) == std::string_view::npos &&
        name.size() + gameFiles_.size() <= 240 && FolderListing::comparable(leafName)) {
      return PathKind::Absent;
    }
  }
  const PathKind answer = listed(cursor, name, mayList);
  const ListedFolder* last = cursor.last;
  cursor.absentRecordValid = answer == PathKind::Absent && last != nullptr && last->listed &&
                             !last->exists && cursor.lastName.size() == dirLength;
  cursor.absentRecord = dirRecord;
  return answer;
}

Status ReplacementScan::find(std::string_view name, std::string* sourcePath, PathKind* found) {
  awaitTree();
  listedStamp_ = nullptr;
  const PathKind answer = listed(cursor_, name, true);
  if (answer == PathKind::Unknown) return findReplacement(fs_, name, sourcePath, found, gameFiles_);
  sourcePath->assign(gameFiles_);
  sourcePath->append(name);
  *found = answer == PathKind::Absent ? PathKind::Absent : PathKind::Present;
  return Status::Ok();
}

const ReplacementScan::ListedFolder& ReplacementScan::folder(std::string_view dir) {
  auto it = folders_.find(dir);
  if (it != folders_.end()) return it->second;
  ListedFolder made;
  // A folder that its parent's listing shows is not there is not listed.
  bool knownAbsent = false;
  if (!dir.empty()) {
    // The start of its last component (dir ends in a separator).
    const size_t start = lastComponentStart(dir.substr(0, dir.size() - 1));
    knownAbsent = notThereBy(folder(dir.substr(0, start)), dir, start);
  }
  if (knownAbsent) {
    made.listed = true;
  } else {
    made = listedAt(dir, false);
  }
  return folders_.emplace(std::string(dir), std::move(made)).first->second;
}

const ReplacementScan::ListedFolder* ReplacementScan::listedFolder(std::string_view dir) const {
  auto it = folders_.find(dir);
  if (it != folders_.end()) return &it->second;
  if (dir.empty()) return nullptr;
  // As folder decides without a listing: not there where its parent is not,
  // or where its parent's listing does not show it.
  static const ListedFolder notThere = [] {
    ListedFolder made;
    made.listed = true;
    return made;
  }();
  const size_t start = lastComponentStart(dir.substr(0, dir.size() - 1));
  const ListedFolder* parent = listedFolder(dir.substr(0, start));
  return parent != nullptr && notThereBy(*parent, dir, start) ? &notThere : nullptr;
}

bool ReplacementScan::notThereBy(const ListedFolder& parent, std::string_view dir, size_t start) {
  return parent.listed &&
         (!parent.exists ||
          parent.listing.answer(dir.substr(start, dir.size() - 1 - start)) == PathKind::Absent);
}

ReplacementScan::ListedFolder ReplacementScan::listedAt(std::string_view dir, bool stamps) const {
  ListedFolder made;
  std::string path(gameFiles_);
  path.append(dir);
  path.pop_back();  // the separator, or gameFiles/'s own
  made.listed = made.listing.list(fs_, path, &made.exists, stamps).ok();
  return made;
}
