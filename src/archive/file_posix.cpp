// The file layer on POSIX systems: pread/pwrite, flock, fdatasync, and
// folders resolved with openat.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <vector>

#include "archive/file.h"
#include "archive/file_platform.h"

namespace {

// The one place where errno becomes text.
Status posixError(const std::string& what, int err) {
  Status::Code code = err == ENOENT || err == ENOTDIR                 ? Status::Code::NotFound
                      : err == EEXIST                                 ? Status::Code::AlreadyExists
                      : err == EFBIG                                  ? Status::Code::TooLarge
                      : err == ENOSPC || err == EDQUOT                ? Status::Code::NoSpace
                      : err == EACCES || err == EPERM || err == EROFS ? Status::Code::Denied
                                                                      : Status::Code::IOError;
  return Status::Error(code, what + ": " + std::strerror(err));
}

// Moves a new descriptor above 0 to 2. With stdout closed, the archive
// would otherwise be opened as descriptor 1, and the progress lines that
// the run prints would be written into it.
int aboveStdio(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int err = errno;
  ::close(fd);
  errno = err;
  return moved;
}

int openAboveStdio(const char* path, int flags, mode_t mode = 0) {
  return aboveStdio(::open(path, flags, mode));
}

FileStamp stampOf(const struct stat& st) {
  FileStamp stamp;
  stamp.identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  stamp.size = static_cast<int64_t>(st.st_size);
  stamp.modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  stamp.changed = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return stamp;
}

// A file opened by path and checked to be a regular file by its type: the
// archive and replacement files. *stamp, where asked for, comes of the
// same look at the open file.
Status openRegular(const std::string& path, const std::string& name, int flags, int* fd,
                   FileStamp* stamp = nullptr) {
  const Status notRegular =
      Status::Error(Status::Code::NotRegular, name + ": cannot open: not a regular file");
  // O_NONBLOCK keeps a FIFO at the path from stalling the open; it changes
  // nothing for a regular file.
  *fd = openAboveStdio(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  struct stat st;
  if (*fd < 0) {
    int err = errno;
    // A socket or an unreadable folder fails to open: its type decides.
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return notRegular;
    return posixError(name + ": cannot open", err);
  }
  Status s = Status::Ok();
  if (fstat(*fd, &st) != 0) {
    s = posixError(name + ": cannot open", errno);
  } else if (!S_ISREG(st.st_mode)) {
    s = notRegular;
  } else if (stamp != nullptr) {
    *stamp = stampOf(st);
  }
  if (!s.ok()) {
    ::close(*fd);
    *fd = -1;
  }
  return s;
}

// Renames from to to in the folder dir (AT_FDCWD for the working one),
// never over a name that is taken: RENAME_NOREPLACE refuses any, a link
// included, and never follows it.
Status renameNoReplaceIn(int dir, const std::string& from, const std::string& to,
                         const std::string& what) {
  if (renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return Status::Ok();
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return posixError(what, errno);
  // A file system without that flag: a hard link fails when the name is
  // taken, then the old name goes.
  if (linkat(dir, from.c_str(), dir, to.c_str(), 0) != 0) return posixError(what, errno);
  if (unlinkat(dir, from.c_str(), 0) == 0) return Status::Ok();
  // Both names would stand: the new one is taken back, and the rename
  // fails as a whole.
  const int err = errno;
  unlinkat(dir, to.c_str(), 0);
  return posixError(what, err);
}

}  // namespace

void closeHandle(NativeHandle handle) { ::close(handle); }

Status createFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) return Status::Ok();
  return posixError("cannot create the folder " + path, errno);
}

std::string nameAsText(const std::string& bytes) { return bytes; }
std::string codePageSpelling(const std::string&) { return ""; }

const int64_t kFileClockTicksPerSecond = 1000000000;

int64_t fileClockNow() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

Status stampAt(const std::string& path, FileStamp* stamp, bool* regular) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return posixError(path + ": cannot look at it", errno);
  *stamp = stampOf(st);
  *regular = S_ISREG(st.st_mode);
  return Status::Ok();
}

long openFileBudget() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  const rlim_t wanted = limit.rlim_max < 65536 ? limit.rlim_max : 65536;
  if (limit.rlim_cur < wanted) {
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = wanted;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) limit.rlim_cur = before;
  }
  // The archive, its journal, the standard streams, a folder or two, and
  // what a library may open.
  constexpr rlim_t kOwn = 64;
  return limit.rlim_cur > kOwn ? static_cast<long>(limit.rlim_cur - kOwn) : 0;
}

void makeRoomToOpen(size_t count) {
  // The table grows to hold the number asked for: the lowest free number
  // past the ones in use and count more, taken and given back.
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const int inUse = fcntl(0, F_DUPFD_CLOEXEC, 0);
  if (inUse < 0) return;
  close(inUse);
  const rlim_t wanted = static_cast<rlim_t>(inUse) + count;
  if (wanted >= limit.rlim_cur) return;
  const int fd = fcntl(0, F_DUPFD_CLOEXEC, static_cast<int>(wanted));
  if (fd >= 0) close(fd);
}

long processId() { return static_cast<long>(getpid()); }

bool processRunning(long pid) {
  if (pid <= 0 || pid > INT32_MAX) return false;
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

NativePath Folder::at(const std::string& name) const { return name; }

Status lookUp(const std::string& path, PathKind* kind) {
  // One call for what most paths are, missing or a plain file; a link costs
  // a second, to its target.
  *kind = PathKind::Absent;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Status::Ok();
    if (errno == ENAMETOOLONG) {
      *kind = PathKind::Unnameable;
      return Status::IOError(std::strerror(errno));
    }
    return Status::IOError(std::string("cannot look it up: ") + std::strerror(errno));
  }
  *kind = PathKind::Present;
  if (!S_ISLNK(st.st_mode) || stat(path.c_str(), &st) == 0) return Status::Ok();
  if (errno != ENOENT && errno != ENOTDIR) {
    return Status::IOError(std::string("cannot look it up: ") + std::strerror(errno));
  }
  *kind = PathKind::DanglingLink;
  return Status::Ok();
}

namespace {

// File systems whose names compare byte for byte, as a listing does (unless
// a folder is set to fold case, which the folder's flags say). On any other
// (FAT, exFAT, NTFS, network and FUSE file systems, ZFS) a name may match a
// listed name of other bytes. *nameMax is the longest name it takes.
bool comparesBytes(int fd, size_t* nameMax) {
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0) return false;
  if (fs.f_namelen > 0) *nameMax = static_cast<size_t>(fs.f_namelen);
  switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
      break;
    default:
      return false;
  }
#ifndef FS_CASEFOLD_FL
  constexpr long FS_CASEFOLD_FL = 0x40000000;
#endif
  long flags = 0;
  if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
    // A file system that has no flags folds no case.
    return errno == ENOTTY || errno == EOPNOTSUPP || errno == EINVAL;
  }
  return (flags & FS_CASEFOLD_FL) == 0;
}

}  // namespace

Status FolderListing::list(const std::string& path, bool* exists, bool stamps) {
  *exists = false;
  names_.clear();
  keyBits_.clear();
  int fd = openAboveStdio(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Status::Ok();
    return posixError(path + ": cannot list the folder", errno);
  }
  // A folder that may be read but not searched: lookUp fails below it.
  if (faccessat(fd, ".", X_OK, AT_EACCESS) != 0) {
    const int err = errno;
    ::close(fd);
    return posixError(path + ": cannot search the folder", err);
  }
  nameMax_ = 255;
  certain_ = comparesBytes(fd, &nameMax_);
  // The kernel's own listing call: readdir's stream would cost three more
  // calls a folder (a stat and two fcntls).
  alignas(8) char buffer[32768];
  int err = 0;
  for (;;) {
    const ssize_t n = getdents64(fd, buffer, sizeof buffer);
    if (n < 0) err = errno;
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* d = reinterpret_cast<const struct dirent64*>(buffer + at);
      const bool plain = d->d_type == DT_REG || d->d_type == DT_DIR;
      Listed listed;
      if (plain) listed.spelling = d->d_name;
      listed.kind = d->d_type == DT_REG   ? Kind::File
                    : d->d_type == DT_DIR ? Kind::Folder
                                          : Kind::Other;
      // Relative to the folder: one name to resolve, not the whole path.
      // A file gone or turned into something else since it was listed is
      // left without one, and looked at by its path.
      struct stat st;
      if (stamps && d->d_type == DT_REG && fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISREG(st.st_mode)) {
        listed.stamped = true;
        listed.stamp = ::stampOf(st);
      }
      names_.emplace(d->d_name, std::move(listed));
      at += d->d_reclen;
    }
  }
  ::close(fd);
  noteKeys();
  if (err != 0) return posixError(path + ": cannot list the folder", err);
  *exists = true;
  return Status::Ok();
}

bool FolderListing::comparable(std::string_view component) {
  return !component.empty() && component != "." && component != "..";
}

const FileStamp* FolderListing::stampOf(std::string_view component) const {
  if (!comparable(component)) return nullptr;
  const Listed* listed = find(component, component);
  return listed != nullptr && listed->stamped ? &listed->stamp : nullptr;
}

bool FolderListing::entries(std::vector<std::pair<std::string, Kind>>* out) const {
  out->clear();
  for (const auto& [name, listed] : names_) {
    if (name != "." && name != "..") out->emplace_back(name, listed.kind);
  }
  return true;
}

FolderListing::Answer FolderListing::answer(std::string_view component) const {
  if (!comparable(component) || component.size() > nameMax_) return Answer::Ask;
  return answerFor(component, component);
}

Status isSymbolicLink(const std::string& path, bool* link) {
  *link = false;
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    *link = S_ISLNK(st.st_mode);
    return Status::Ok();
  }
  if (errno == ENOENT || errno == ENOTDIR) return Status::Ok();
  return posixError(path + ": cannot look it up", errno);
}

Status resolveLinks(const std::string& path, std::string* real) {
  *real = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(real->c_str(), &st) != 0) return posixError(*real + ": cannot look it up", errno);
    if (!S_ISLNK(st.st_mode)) return Status::Ok();
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    ssize_t n = readlink(real->c_str(), target.data(), target.size());
    if (n < 0) return posixError(*real + ": cannot read the link", errno);
    target.resize(static_cast<size_t>(n));
    size_t slash = real->rfind('/');
    if (target.empty() || target[0] == '/' || slash == std::string::npos) {
      *real = target;
    } else {
      *real = real->substr(0, slash + 1) + target;
    }
  }
  return posixError(path + ": cannot follow its links", ELOOP);
}

Status File::openArchive(const std::string& path, Access access) {
  close();
  int fd = -1;
  Status s = openRegular(path, path, access == Access::Write ? O_RDWR : O_RDONLY, &fd);
  if (!s.ok()) return s;
  // flock locks the open file description, not the process: a second open
  // of the archive in this same process conflicts with the first, as a
  // second run would (the tests rely on it). Another program can ignore
  // the lock: it is advisory.
  if (flock(fd, (access == Access::Write ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) {
      return archiveInUse(path);
    }
    return posixError(path + ": cannot lock", err);
  }
  adopt(fd, path);
  return Status::Ok();
}

Status File::openForUpdate(const std::string& path, Access access) {
  close();
  int fd = -1;
  Status s = openRegular(path, path, access == Access::Write ? O_RDWR : O_RDONLY, &fd);
  if (!s.ok()) return s;
  adopt(fd, path);
  return Status::Ok();
}

Status File::sysCreate(const std::string& path) {
  close();
  int fd = openAboveStdio(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) return posixError(path + ": cannot create", errno);
  adopt(fd, path);
  return Status::Ok();
}

Status File::openReplacement(const std::string& path, std::string name, FileStamp* stamp) {
  close();
  int fd = -1;
  Status s = openRegular(path, name, O_RDONLY, &fd, stamp);
  if (!s.ok()) return s;
  adopt(fd, std::move(name));
  return Status::Ok();
}

Status File::error(const char* what, unsigned long err) const {
  return posixError(name_ + ": " + what, static_cast<int>(err));
}

Status File::sysRead(int64_t pos, void* buf, size_t len, size_t* got) {
  for (;;) {
    ssize_t n = pread(handle_, buf, len, static_cast<off_t>(pos));
    if (n >= 0) {
      *got = static_cast<size_t>(n);
      return Status::Ok();
    }
    if (errno != EINTR) return error("read failed", errno);
  }
}

Status File::sysWrite(int64_t pos, const void* buf, size_t len, size_t* wrote) {
  for (;;) {
    ssize_t n = pwrite(handle_, buf, len, static_cast<off_t>(pos));
    if (n > 0) {
      *wrote = static_cast<size_t>(n);
      return Status::Ok();
    }
    if (n == 0) return error("write failed", ENOSPC);
    if (errno != EINTR) return error("write failed", errno);
  }
}

Status File::size(int64_t* size) {
  struct stat st;
  if (fstat(handle_, &st) != 0) return error("cannot measure", errno);
  *size = static_cast<int64_t>(st.st_size);
  return Status::Ok();
}

Status File::identity(FileIdentity* id) {
  struct stat st;
  if (fstat(handle_, &st) != 0) return error("cannot identify", errno);
  id->device = static_cast<uint64_t>(st.st_dev);
  id->file = static_cast<uint64_t>(st.st_ino);
  return Status::Ok();
}

Status File::stamp(FileStamp* stamp) {
  struct stat st;
  if (fstat(handle_, &st) != 0) return error("cannot look at it", errno);
  *stamp = stampOf(st);
  return Status::Ok();
}

Status File::finalName(std::string* name) {
  std::string real;
  Status s = resolveLinks(name_, &real);
  if (!s.ok()) return s;
  *name = real.substr(real.rfind('/') + 1);  // all of it where it has no folder
  return Status::Ok();
}

Status File::linkCount(uint64_t* count) {
  struct stat st;
  if (fstat(handle_, &st) != 0) return error("cannot look at it", errno);
  *count = static_cast<uint64_t>(st.st_nlink);
  return Status::Ok();
}

Status File::sysFreeSpace(int64_t* bytes) {
  struct statvfs st;
  if (fstatvfs(handle_, &st) != 0) return error("cannot measure the free space", errno);
  *bytes = static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
  return Status::Ok();
}

Status File::sysTruncate(int64_t length) {
  while (ftruncate(handle_, static_cast<off_t>(length)) != 0) {
    if (errno != EINTR) return error("truncate failed", errno);
  }
  return Status::Ok();
}

Status File::sysSync() {
  while (fdatasync(handle_) != 0) {
    if (errno != EINTR) return error("sync failed", errno);
  }
  return Status::Ok();
}

Status sysRenamePath(const std::string& from, const std::string& to) {
  return renameNoReplaceIn(AT_FDCWD, from, to, from + ": cannot rename it to " + to);
}

Status sysRemovePath(const std::string& path) {
  if (unlink(path.c_str()) == 0) return Status::Ok();
  return posixError(path + ": cannot remove", errno);
}

Status sysSyncFolderOf(const std::string& path) {
  size_t cut = path.rfind('/');
  std::string folder = cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
  int fd = openAboveStdio(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return posixError("cannot open the folder " + folder, errno);
  int result = fsync(fd);
  int err = errno;
  ::close(fd);
  if (result != 0) return posixError("cannot sync the folder " + folder, err);
  return Status::Ok();
}

Status Folder::openOrCreate(const std::string& path) {
  close();
  path_ = path;
  name_ = path;
  Status made = makeDirectories(path);
  handle_ = openAboveStdio(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (handle_ >= 0) return Status::Ok();
  if (!made.ok()) return made;
  return posixError("cannot open the folder " + path, errno);
}

Status Folder::openChild(const std::string& component, std::string childName, Folder* child) const {
  child->close();
  child->name_ = std::move(childName);
  auto fail = [&](const std::string& why) {
    return Status::IOError("cannot use the folder " + child->name_ + ": " + why);
  };
  if (mkdirat(handle_, component.c_str(), 0755) != 0 && errno != EEXIST) {
    return fail(std::string("cannot create it: ") + std::strerror(errno));
  }
  // O_NOFOLLOW: a link there, even to a folder, is not entered.
  int fd = openat(handle_, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    struct stat st;
    if ((err == ELOOP || err == ENOTDIR) &&
        fstatat(handle_, component.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      return fail(S_ISLNK(st.st_mode) ? "it is a symbolic link, which is never followed"
                                      : "a file is in the way");
    }
    return fail(std::string("cannot open it: ") + std::strerror(err));
  }
  child->handle_ = aboveStdio(fd);
  if (child->handle_ < 0) return fail(std::string("cannot open it: ") + std::strerror(errno));
  return Status::Ok();
}

Status Folder::contains(const std::string& name, bool* exists) const {
  struct stat st;
  *exists = fstatat(handle_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (*exists || errno == ENOENT) return Status::Ok();
  return posixError(name_ + "/" + name + ": cannot look it up", errno);
}

Status Folder::createFile(const std::string& name, File* file) const {
  int fd =
      aboveStdio(openat(handle_, name.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644));
  if (fd < 0) return posixError(name_ + "/" + name + ": cannot create", errno);
  // Held while it is written: a run that cleans the folder up leaves a
  // file alone while someone holds its lock.
  (void)flock(fd, LOCK_EX | LOCK_NB);
  file->adopt(fd, name_ + "/" + name);
  return Status::Ok();
}

Status Folder::openFile(const std::string& name, File* file) const {
  int fd = aboveStdio(
      openat(handle_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  const std::string shown = name_ + "/" + name;
  if (fd < 0) {
    if (errno == ELOOP) return Status::Error(Status::Code::NotRegular, shown + ": a symbolic link");
    return posixError(shown + ": cannot open", errno);
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Status::Error(Status::Code::NotRegular, shown + ": not a regular file");
  }
  file->adopt(fd, shown);
  return Status::Ok();
}

Status Folder::removeLeftovers(const std::function<bool(const std::string&)>& isLeftover,
                               long* removed) const {
  *removed = 0;
  int fd = fcntl(handle_, F_DUPFD_CLOEXEC, 3);
  DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
  if (dir == nullptr) {
    if (fd >= 0) ::close(fd);
    return posixError("cannot read the folder " + name_, errno);
  }
  std::vector<std::string> names;
  while (struct dirent* e = readdir(dir)) {
    std::string n = e->d_name;
    if (isLeftover(n)) names.push_back(std::move(n));
  }
  closedir(dir);
  for (const std::string& n : names) {
    // Files only (a folder or a link of that name is not one we left), and
    // none whose lock a writer still holds.
    int held =
        openat(handle_, n.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (held < 0) continue;
    struct stat st;
    if (fstat(held, &st) == 0 && S_ISREG(st.st_mode) && flock(held, LOCK_EX | LOCK_NB) == 0 &&
        unlinkat(handle_, n.c_str(), 0) == 0) {
      ++*removed;
    }
    ::close(held);
  }
  return Status::Ok();
}

Status Folder::sysRename(const std::string& from, const std::string& to) const {
  return renameNoReplaceIn(handle_, from, to, name_ + "/" + from + ": cannot rename");
}

Status Folder::remove(const std::string& name) const {
  if (unlinkat(handle_, name.c_str(), 0) == 0) return Status::Ok();
  return posixError(name_ + "/" + name + ": cannot remove", errno);
}
