// The system's folders held open on POSIX systems: a descriptor, and every
// name in it resolved with openat and its kin, never following a link.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "archive/file_platform.h"
#include "archive/file_posix.h"
#include "archive/folder.h"

// Resolves single names against an open folder's descriptor, so a path replaced after the folder
// was opened does not redirect later work. openFolder or openChild must fill handle_ first; the
// calls that look up, create, open, rename and remove then pass it to the system with a bare name,
// and close ends its use. name_ serves messages only. Since a name is resolved by descriptor, at()
// hands it back unchanged.
NativePath Folder::at(const std::string& name) const { return name; }

Status SystemFileSystem::openFolder(const std::string& path, Folder* folder) {
  folder->path_ = path;
  folder->name_ = path;
  // No O_NOFOLLOW here, unlike in openChild: this is the starting folder, and a link at its path
  // may lead to it.
  folder->handle_ = openAboveStdio(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder->handle_ >= 0) return Status::Ok();
  return posixError("cannot open the folder " + path, errno);
}

void SystemFileSystem::close(Folder& folder) { closeHandle(folder.handle_); }

Status SystemFileSystem::openChild(const Folder& parent, const std::string& component,
                                   std::string childName, Folder* child) {
  // Set before the first step that can fail, since fail() reads it for the message.
  child->name_ = std::move(childName);
  auto fail = [&](const std::string& why) {
    return Status::IOError("cannot use the folder " + child->name_ + ": " + why);
  };
  // EEXIST says only that something has the name, perhaps a file or a link; the open below decides
  // whether it is a folder.
  if (mkdirat(parent.handle_, component.c_str(), 0755) != 0 && errno != EEXIST) {
    return fail(std::string("cannot create it: ") + std::strerror(errno));
  }
  // O_NOFOLLOW: a link there, even to a folder, is not entered.
  int fd =
      openat(parent.handle_, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Saved because fstatat may overwrite errno, and the last message still needs the open's own
    // reason.
    int err = errno;
    struct stat st;
    // The error code alone may not tell a link from a file when O_DIRECTORY and O_NOFOLLOW are
    // combined, so the entry's own type picks the message.
    if ((err == ELOOP || err == ENOTDIR) &&
        fstatat(parent.handle_, component.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      return fail(S_ISLNK(st.st_mode) ? "it is a symbolic link, which is never followed"
                                      : "a file is in the way");
    }
    return fail(std::string("cannot open it: ") + std::strerror(err));
  }
  child->handle_ = aboveStdio(fd);
  if (child->handle_ < 0) return fail(std::string("cannot open it: ") + std::strerror(errno));
  return Status::Ok();
}

Status SystemFileSystem::contains(const Folder& folder, const std::string& name, bool* exists) {
  struct stat st;
  *exists = fstatat(folder.handle_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  // A dangling link counts as existing, as the link itself is looked at. Only ENOENT means absent;
  // after any other error *exists is false but the failed status says it is not known.
  if (*exists || errno == ENOENT) return Status::Ok();
  return posixError(folder.name_ + "/" + name + ": cannot look it up", errno);
}

Status SystemFileSystem::createIn(const Folder& folder, const std::string& name, File* file) {
  int fd =
      aboveStdio(openat(folder.handle_, name.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644));
  if (fd < 0) return posixError(folder.name_ + "/" + name + ": cannot create", errno);
  // Held while it is written: a run that cleans the folder up leaves a
  // file alone while someone holds its lock.
  (void)flock(fd, LOCK_EX | LOCK_NB);
  file->adopt(fd, folder.name_ + "/" + name);
  return Status::Ok();
}

Status SystemFileSystem::openIn(const Folder& folder, const std::string& name, File* file) {
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the type check below then
  // turns it down.
  int fd = aboveStdio(openat(folder.handle_, name.c_str(),
                             O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  const std::string shown = folder.name_ + "/" + name;
  if (fd < 0) {
    if (errno == ELOOP) return Status::Error(Status::Code::NotRegular, shown + ": a symbolic link");
    return posixError(shown + ": cannot open", errno);
  }
  struct stat st;
  // Asked of the descriptor, not the name, so the answer is about the very file that was opened.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Status::Error(Status::Code::NotRegular, shown + ": not a regular file");
  }
  file->adopt(fd, shown);
  return Status::Ok();
}

Status SystemFileSystem::removeLeftovers(const Folder& folder,
                                         const std::function<bool(const std::string&)>& isLeftover,
                                         long* removed) {
  *removed = 0;
  // closedir closes the descriptor it was given, so the stream gets a duplicate and handle_ stays
  // open for the unlinking below.
  int fd = fcntl(folder.handle_, F_DUPFD_CLOEXEC, 3);
  DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
  if (dir == nullptr) {
    if (fd >= 0) ::close(fd);
    return posixError("cannot read the folder " + folder.name_, errno);
  }
  // Gathered in full first, so that the folder is not changed while its stream is being read.
  std::vector<std::string> names;
  while (struct dirent* e = readdir(dir)) {
    std::string n = e->d_name;
    if (isLeftover(n)) names.push_back(std::move(n));
  }
  closedir(dir);
  for (const std::string& n : names) {
    // Files only (a folder or a link of that name is not one we left), and
    // none whose lock a writer still holds.
    int held = openat(folder.handle_, n.c_str(),
                      O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (held < 0) continue;
    struct stat st;
    // The tests run in order and stop at the first that fails: a lock still held from createIn
    // makes flock fail at once, and unlinkat is not reached. With three matching names, one locked
    // and one a folder, *removed ends at 1 and the status is still Ok.
    if (fstat(held, &st) == 0 && S_ISREG(st.st_mode) && flock(held, LOCK_EX | LOCK_NB) == 0 &&
        unlinkat(folder.handle_, n.c_str(), 0) == 0) {
      ++*removed;
    }
    ::close(held);
  }
  return Status::Ok();
}

Status SystemFileSystem::renameIn(const Folder& folder, const std::string& from,
                                  const std::string& to) {
  return renameNoReplaceIn(folder.handle_, from, to, folder.name_ + "/" + from + ": cannot rename");
}

Status SystemFileSystem::removeIn(const Folder& folder, const std::string& name) {
  if (unlinkat(folder.handle_, name.c_str(), 0) == 0) return Status::Ok();
  return posixError(folder.name_ + "/" + name + ": cannot remove", errno);
}
