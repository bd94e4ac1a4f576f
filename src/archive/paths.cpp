// The platform-neutral half of files by path: the journal's path, the walk
// of a folder, and the folders of a path made.
#include "archive/paths.h"

#include <filesystem>
#include <system_error>

#include "archive/file_platform.h"
#include "archive/name_rules.h"

std::string journalPathFor(const std::string& path, const std::string& finalName) {
  size_t folderEnd = path.size();
  while (folderEnd > 0 && !isPathSeparator(path[folderEnd - 1])) --folderEnd;
#ifdef _WIN32
  if (folderEnd == 0 && path.size() >= 2 && path[1] == ':') folderEnd = 2;
#endif
  return path.substr(0, folderEnd) + finalName + ".journal";
}

Status SystemFileSystem::listFiles(const std::string& path, std::vector<std::string>* files,
                                   bool* isFolder) {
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
  if (ec) return Status::IOError(path + ": cannot read the folder: " + reasonOf(ec));
  return Status::Ok();
}

Status SystemFileSystem::walkKind(const std::string& path, InWalk* kind) {
  std::error_code ec;
#ifdef _WIN32
  // The listing's names are UTF-8 text; a narrow path is the code page.
  const std::filesystem::path at(std::u8string(path.begin(), path.end()));
#else
  const std::filesystem::path at(path);
#endif
  const auto status = std::filesystem::symlink_status(at, ec);
  if (ec) return Status::IOError(path + ": cannot look it up: " + reasonOf(ec));
  *kind = std::filesystem::is_directory(status) ? InWalk::Folder
          : std::filesystem::is_symlink(status) && std::filesystem::is_directory(at, ec)
              ? InWalk::LinkToFolder
              : InWalk::File;
  return Status::Ok();
}

Status SystemFileSystem::isNewOrEmptyFolder(const std::string& path, bool* usable,
                                            std::string* why) {
  namespace fs = std::filesystem;
  const fs::path at(std::u8string(path.begin(), path.end()));
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(at, ec);
  *usable = false;
  if (status.type() == fs::file_type::not_found) {
    *usable = true;
    return Status::Ok();
  }
  if (ec) return Status::IOError(path + ": " + reasonOf(ec));
  if (status.type() != fs::file_type::directory) {
    *why = path + " is there and is not a folder";
    return Status::Ok();
  }
  const bool empty = fs::is_empty(at, ec);
  if (ec) return Status::IOError(path + ": cannot read the folder: " + reasonOf(ec));
  if (!empty) *why = path + " is a folder that holds files already";
  *usable = empty;
  return Status::Ok();
}

Status makeDirectories(FileSystem& fs, const std::string& path) {
  // Like mkdir -p: a prefix that cannot be made (a drive, a folder already
  // there under another spelling) is fine as long as the whole path is.
  Status first;
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && !isPathSeparator(path[i])) continue;
    if (isPathSeparator(path[i - 1])) continue;
    Status s = fs.createFolder(path.substr(0, i));
    if (!s.ok() && first.ok()) first = s;
  }
  return first;
}
