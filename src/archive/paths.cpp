// The platform-neutral half of files by path: the journal's path, the walk
// of a folder, the folders of a path made, and the test builds' fault seam
// in front of the platform's calls that change names (nothing in the
// programs).
#include "archive/paths.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "archive/file_platform.h"
#include "archive/name_rules.h"
#include "archive/seam.h"

std::string journalPathFor(const std::string& path, const std::string& finalName) {
  size_t folderEnd = path.size();
  while (folderEnd > 0 && !isPathSeparator(path[folderEnd - 1])) --folderEnd;
#ifdef _WIN32
  if (folderEnd == 0 && path.size() >= 2 && path[1] == ':') folderEnd = 2;
#endif
  return path.substr(0, folderEnd) + finalName + ".journal";
}

Status listFiles(const std::string& path, std::vector<std::string>* files, bool* isFolder) {
  namespace fs = std::filesystem;
  files->clear();
  std::error_code ec;
  *isFolder = fs::is_directory(path, ec);
  if (!*isFolder) return Status::Ok();
  fs::recursive_directory_iterator it(path, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec)) continue;
    const std::u8string text = it->path().generic_u8string();
    files->emplace_back(text.begin(), text.end());
  }
  if (ec) return Status::IOError(path + ": cannot read the folder: " + ec.message());
  return Status::Ok();
}

Status isNewOrEmptyFolder(const std::string& path, bool* usable, std::string* why) {
  namespace fs = std::filesystem;
  const fs::path at(std::u8string(path.begin(), path.end()));
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(at, ec);
  *usable = false;
  if (status.type() == fs::file_type::not_found) {
    *usable = true;
    return Status::Ok();
  }
  if (ec) return Status::IOError(path + ": " + ec.message());
  if (status.type() != fs::file_type::directory) {
    *why = path + " is there and is not a folder";
    return Status::Ok();
  }
  const bool empty = fs::is_empty(at, ec);
  if (ec) return Status::IOError(path + ": cannot read the folder: " + ec.message());
  if (!empty) *why = path + " is a folder that holds files already";
  *usable = empty;
  return Status::Ok();
}

Status makeDirectories(const std::string& path) {
  // Like mkdir -p: a prefix that cannot be made (a drive, a folder already
  // there under another spelling) is fine as long as the whole path is.
  Status first;
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && !isPathSeparator(path[i])) continue;
    if (isPathSeparator(path[i - 1])) continue;
    Status s = createFolder(path.substr(0, i));
    if (!s.ok() && first.ok()) first = s;
  }
  return first;
}

Status renamePath(const std::string& from, const std::string& to) {
  if (faults::hit(FileOp::Rename)) return injected(from, "cannot rename");
  Status s = sysRenamePath(from, to);
  if (s.ok() && faults::keepingWrites()) faults::noteRenamed(from, to);
  return s;
}

Status removePath(const std::string& path) {
  if (faults::hit(FileOp::Rename)) return injected(path, "cannot remove");
  std::string content;
  if (faults::keepingWrites()) {
    std::ifstream in(path, std::ios::binary);
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  Status s = sysRemovePath(path);
  if (s.ok() && faults::keepingWrites()) faults::noteRemoved(path, content);
  return s;
}

Status syncFolderOf(const std::string& path) {
  if (faults::hit(FileOp::Sync)) return injected(path, "cannot sync its folder");
  Status s = sysSyncFolderOf(path);
  if (s.ok() && faults::keepingWrites()) faults::noteFolderSynced(path);
  return s;
}
