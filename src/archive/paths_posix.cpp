// Files by path on POSIX systems: lstat and stat, readlink, rename and
// unlink, and fsync of a folder.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "archive/file_platform.h"
#include "archive/file_posix.h"
#include "archive/paths.h"

Status renameNoReplaceIn(int dir, const std::string& from, const std::string& to,
                         const std::string& what) {
  // The flag makes the test for a taken name and the rename one step, so a file that appears at
  // the new name meanwhile is not overwritten.
  if (renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return Status::Ok();
  // These three codes can mean that the kernel or file system lacks the call or the flag; others,
  // such as EEXIST for a taken name, are final.
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return posixError(what, errno);
  // A file system without that flag: a hard link fails when the name is
  // taken, then the old name goes.
  if (linkat(dir, from.c_str(), dir, to.c_str(), 0) != 0) return posixError(what, errno);
  if (unlinkat(dir, from.c_str(), 0) == 0) return Status::Ok();
  // Both names would stand: the new one is taken back, and the rename
  // fails as a whole.
  const int err = errno;
  // The error was saved first, as this call may change errno.
  unlinkat(dir, to.c_str(), 0);
  return posixError(what, err);
}

Status SystemFileSystem::createFolder(const std::string& path) {
  // A name already there counts as success, which makeDirectories relies on when it asks for each
  // prefix of a path in turn.
  if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) return Status::Ok();
  return posixError("cannot create the folder " + path, errno);
}

Status SystemFileSystem::stampAt(const std::string& path, FileStamp* stamp, bool* regular) {
  struct stat st;
  // stat follows links, so the stamp and the type are those of a link's target.
  if (stat(path.c_str(), &st) != 0) return posixError(path + ": cannot look at it", errno);
  *stamp = stampOf(st);
  *regular = S_ISREG(st.st_mode);
  return Status::Ok();
}

Status SystemFileSystem::lookUp(const std::string& path, PathKind* kind) {
  // One call for what most paths are, missing or a plain file; a link costs
  // a second, to its target.
  *kind = PathKind::Absent;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    // ENOTDIR means that a part of the path before its end is no folder, so nothing can be there:
    // an answer, not a failure.
    if (errno == ENOENT || errno == ENOTDIR) return Status::Ok();
    if (errno == ENAMETOOLONG) {
      *kind = PathKind::Unnameable;
      return Status::IOError(std::strerror(errno));
    }
    return Status::IOError(std::string("cannot look it up: ") + std::strerror(errno));
  }
  *kind = PathKind::Present;
  if (!S_ISLNK(st.st_mode) || stat(path.c_str(), &st) == 0) return Status::Ok();
  // A link that leads back to itself gives ELOOP and is reported as an error, not as dangling.
  if (errno != ENOENT && errno != ENOTDIR) {
    return Status::IOError(std::string("cannot look it up: ") + std::strerror(errno));
  }
  *kind = PathKind::DanglingLink;
  return Status::Ok();
}

Status SystemFileSystem::isSymbolicLink(const std::string& path, bool* link) {
  *link = false;
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    *link = S_ISLNK(st.st_mode);
    return Status::Ok();
  }
  if (errno == ENOENT || errno == ENOTDIR) return Status::Ok();
  return posixError(path + ": cannot look it up", errno);
}

// Follows links at the path's last component only; links among its folders stay as given. A
// missing target is an error, since each step looks up the new path.
Status SystemFileSystem::resolveLinks(const std::string& path, std::string* real) {
  *real = path;
  // The limit ends a circle such as a to b to a, which then fails with ELOOP.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(real->c_str(), &st) != 0) return posixError(*real + ": cannot look it up", errno);
    if (!S_ISLNK(st.st_mode)) return Status::Ok();
    // Some links, as under /proc, report size 0, so 4096 stands in. readlink adds no terminator;
    // the string is cut to the count it returns.
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    ssize_t n = readlink(real->c_str(), target.data(), target.size());
    if (n < 0) return posixError(*real + ": cannot read the link", errno);
    target.resize(static_cast<size_t>(n));
    size_t slash = real->rfind('/');
    // A relative target counts from the link's own folder: d/a pointing to b gives d/b, while /x
    // replaces the whole path.
    if (target.empty() || target[0] == '/' || slash == std::string::npos) {
      *real = target;
    } else {
      *real = real->substr(0, slash + 1) + target;
    }
  }
  return posixError(path + ": cannot follow its links", ELOOP);
}

Status SystemFileSystem::rename(const std::string& from, const std::string& to) {
  return renameNoReplaceIn(AT_FDCWD, from, to, from + ": cannot rename it to " + to);
}

Status SystemFileSystem::remove(const std::string& path) {
  // unlink removes a link itself and leaves its target.
  if (unlink(path.c_str()) == 0) return Status::Ok();
  return posixError(path + ": cannot remove", errno);
}

Status SystemFileSystem::syncFolderOf(const std::string& path) {
  size_t cut = path.rfind('/');
  // "x" gives ".", "/x" gives "/" and "d/x" gives "d".
  std::string folder = cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
  int fd = openAboveStdio(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return posixError("cannot open the folder " + folder, errno);
  // A new, renamed or removed name is an entry of its folder, and syncing the file alone need not
  // bring that entry to the disk.
  int result = fsync(fd);
  int err = errno;
  ::close(fd);
  if (result != 0) return posixError("cannot sync the folder " + folder, err);
  return Status::Ok();
}
