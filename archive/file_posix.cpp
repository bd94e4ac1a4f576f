// The file type on POSIX systems: pread/pwrite, flock, fdatasync.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/file.h"

namespace {

// The one place where errno becomes text.
Status posixError(const char* what, int err) {
  return Status::Error(std::string(what) + ": " + std::strerror(err));
}

// Moves a new descriptor above 0 to 2: with stdout closed, the archive
// would otherwise become stdout and progress lines would land in it.
int aboveStdio(int fd) {
  // A failed open passes through as -1 with errno untouched, so callers can still report the
  // reason.
  if (fd < 0 || fd > 2) return fd;
  // F_DUPFD_CLOEXEC takes the lowest free descriptor from 3 up and keeps close-on-exec set, which
  // a plain dup would clear.
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int err = errno;
  ::close(fd);
  // close() may overwrite errno, and when the duplication failed the caller builds its message
  // from it.
  errno = err;
  return moved;
}

int openAboveStdio(const char* path, int flags, mode_t mode = 0) {
  return aboveStdio(::open(path, flags, mode));
}

// Creates each prefix that ends before a slash, then the whole path: "a/b/c" makes "a", "a/b" and
// "a/b/c". Starting at 1 keeps the leading slash of an absolute path from yielding an empty name.
// EEXIST also covers a plain file of that name; openOrCreate finds that out when it opens with
// O_DIRECTORY.
Status makeDirectories(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    std::string part = path.substr(0, i);
    if (mkdir(part.c_str(), 0755) == 0 || errno == EEXIST) continue;
    return posixError(("cannot create the folder " + part).c_str(), errno);
  }
  return Status::Ok();
}

}  // namespace

bool isPathSeparator(char c) { return c == '/'; }

long processId() { return static_cast<long>(getpid()); }

Status lookUp(const std::string& path, PathKind* kind) {
  // One call for what most paths are, missing or a plain file; a link costs
  // a second, to its target.
  *kind = PathKind::Absent;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    // ENOTDIR means that a parent in the path is a plain file, so nothing can exist below it.
    if (errno == ENOENT || errno == ENOTDIR) return Status::Ok();
    return posixError("cannot look it up", errno);
  }
  *kind = PathKind::Present;
  // For a link, stat overwrites st with the target's data; only its success matters here.
  if (!S_ISLNK(st.st_mode) || stat(path.c_str(), &st) == 0) return Status::Ok();
  if (errno != ENOENT && errno != ENOTDIR) return posixError("cannot look it up", errno);
  *kind = PathKind::DanglingLink;
  return Status::Ok();
}

Folder::~Folder() { close(); }

// The source is left with -1, so its destructor does not close the descriptor that now belongs
// here.
Folder::Folder(Folder&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) {
  other.fd_ = -1;
}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    close();
    path_ = std::move(other.path_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void Folder::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Status Folder::openOrCreate(const std::string& path) {
  close();
  path_ = path;
  Status s = makeDirectories(path);
  if (!s.ok) return s;
  fd_ = openAboveStdio(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return posixError(("cannot open the folder " + path).c_str(), errno);
  return Status::Ok();
}

// Takes one name, not a path, and resolves it against fd_ rather than path_, so the child is made
// in the folder that was opened even if that folder has been renamed since. An existing folder is
// entered as it is.
Status Folder::openChild(const std::string& name, Folder* child) const {
  child->close();
  child->path_ = path_ + "/" + name;
  if (mkdirat(fd_, name.c_str(), 0755) != 0 && errno != EEXIST) {
    return posixError("cannot create it", errno);
  }
  // O_NOFOLLOW: a link there, even to a folder, is not entered.
  int fd = openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    struct stat st;
    // Either error can stand for a link or for a plain file in the way, so the entry itself is
    // examined, without following it. err was saved first because fstatat may change errno.
    if ((err == ELOOP || err == ENOTDIR) && fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      return Status::Error(S_ISLNK(st.st_mode) ? "it is a symbolic link, which is never followed"
                                               : "a file is in the way");
    }
    return posixError("cannot open it", err);
  }
  child->fd_ = aboveStdio(fd);
  if (child->fd_ < 0) return posixError("cannot open it", errno);
  return Status::Ok();
}

Status Folder::contains(const std::string& name, bool* exists) const {
  struct stat st;
  *exists = fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  // A link whose target is gone still counts as existing, since the name is taken.
  if (*exists || errno == ENOENT) return Status::Ok();
  return posixError("cannot look it up", errno);
}

Status Folder::createFile(const std::string& name, File* file, bool* exists) const {
  file->close();
  *exists = false;
  // O_EXCL makes the check and the creation one step: of two processes that try the same name, one
  // gets EEXIST.
  int fd = aboveStdio(openat(fd_, name.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644));
  if (fd < 0) {
    *exists = errno == EEXIST;
    return posixError("cannot create", errno);
  }
  file->fd_ = fd;
  return Status::Ok();
}

Status Folder::renameOnce(const std::string& from, const std::string& to, bool* exists) const {
  // RENAME_NOREPLACE refuses any name that is taken, a link included, and
  // never follows it.
  if (renameat2(fd_, from.c_str(), fd_, to.c_str(), RENAME_NOREPLACE) == 0) return Status::Ok();
  if (errno == EEXIST) {
    *exists = true;
    return posixError("cannot rename", EEXIST);
  }
  // These three say that the call or its flag is not supported here; other errors are final and
  // must not reach the fallback.
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
    return posixError("cannot rename", errno);
  }
  // A file system without that flag: a hard link fails when the name is
  // taken, then the temporary name goes.
  if (linkat(fd_, from.c_str(), fd_, to.c_str(), 0) != 0) {
    *exists = errno == EEXIST;
    return posixError("cannot rename", errno);
  }
  // The file already has its final name, so the outcome does not hang on this call.
  unlinkat(fd_, from.c_str(), 0);
  return Status::Ok();
}

Status Folder::remove(const std::string& name) const {
  if (unlinkat(fd_, name.c_str(), 0) == 0) return Status::Ok();
  return posixError("cannot remove", errno);
}

File::~File() { close(); }

File::File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

bool File::isOpen() const { return fd_ >= 0; }

void File::close() {
  if (fd_ >= 0) ::close(fd_);  // closing also drops the lock
  fd_ = -1;
}

// The descriptor stays local until type and lock are settled, so after any failure the File is
// closed. Writers take an exclusive lock and readers a shared one. flock is advisory: it holds off
// only those who also ask for it.
Status File::openArchive(const std::string& path, bool* busy, Access access) {
  close();
  *busy = false;
  // O_NONBLOCK keeps a FIFO at the path from stalling the open; it changes
  // nothing for a regular file.
  int mode = access == Access::Write ? O_RDWR : O_RDONLY;
  int fd = openAboveStdio(path.c_str(), mode | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return posixError("cannot open", errno);
  struct stat st;
  // Asking the descriptor, not the path, makes the checked file the very one that was opened.
  if (fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return posixError("cannot open", err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Status::Error("cannot open: not a regular file");
  }
  // LOCK_NB fails at once with EWOULDBLOCK instead of waiting for the holder.
  if (flock(fd, (access == Access::Write ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) {
      *busy = true;
      return Status::Error("cannot open: the archive is in use by another process");
    }
    return posixError("cannot lock", err);
  }
  fd_ = fd;
  return Status::Ok();
}

// Has three outcomes: Ok with regular true and the file open, Ok with regular false and nothing
// open because the path is no plain file, or an error. It takes no lock.
Status File::openReplacement(const std::string& path, bool* regular) {
  close();
  *regular = false;
  int fd = openAboveStdio(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    int err = errno;
    // A socket or an unreadable directory fails to open: its type decides.
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return Status::Ok();
    return posixError("cannot open", err);
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return posixError("cannot open", err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Status::Ok();
  }
  *regular = true;
  fd_ = fd;
  return Status::Ok();
}

// A negative pos reads from the descriptor's own position and advances it; otherwise pread leaves
// that position alone. May deliver fewer than len bytes, and 0 means the end of the file.
Status File::readSome(int64_t pos, void* buf, size_t len, size_t* got) {
  for (;;) {
    ssize_t n = pos < 0 ? ::read(fd_, buf, len) : pread(fd_, buf, len, static_cast<off_t>(pos));
    if (n >= 0) {
      *got = static_cast<size_t>(n);
      return Status::Ok();
    }
    if (errno != EINTR) return posixError("read failed", errno);
  }
}

Status File::writeSome(int64_t pos, const void* buf, size_t len, size_t* wrote) {
  for (;;) {
    ssize_t n = pwrite(fd_, buf, len, static_cast<off_t>(pos));
    if (n > 0) {
      *wrote = static_cast<size_t>(n);
      return Status::Ok();
    }
    // A write of nothing becomes an error, so a caller that loops until all is written cannot
    // spin. A len of 0 would land here too.
    if (n == 0) return posixError("write failed", ENOSPC);
    if (errno != EINTR) return posixError("write failed", errno);
  }
}

// A negative from uses and advances the source's own position. Success leaves failure untouched,
// and Unsupported comes with an Ok status and copied untouched, so the caller has to set failure
// beforehand and look at it before copied.
Status File::copySome(File& source, int64_t from, int64_t pos, size_t len, size_t* copied,
                      CopyFailure* failure) {
  off_t in = static_cast<off_t>(from);
  off_t out = static_cast<off_t>(pos);
  for (;;) {
    ssize_t n = copy_file_range(source.fd_, from < 0 ? nullptr : &in, fd_, &out, len, 0);
    if (n >= 0) {
      *copied = static_cast<size_t>(n);
      return Status::Ok();
    }
    int err = errno;
    if (err == EINTR) continue;
    if (err == EXDEV || err == EOPNOTSUPP || err == ENOSYS || err == EINVAL || err == EBADF) {
      *failure = CopyFailure::Unsupported;
      return Status::Ok();
    }
    // The error does not say which side failed: a read of the source where
    // the copy stood tells.
    char probe;
    // The failed call moved neither offset, so this is where it stopped; SEEK_CUR with 0 reads the
    // position without changing it.
    off_t at = from < 0 ? lseek(source.fd_, 0, SEEK_CUR) : in;
    if (at < 0 || pread(source.fd_, &probe, 1, at) < 0) {
      *failure = CopyFailure::Source;
      return posixError("read failed", errno);
    }
    *failure = CopyFailure::Destination;
    return posixError("write failed", err);
  }
}

Status File::size(int64_t* size) {
  struct stat st;
  if (fstat(fd_, &st) != 0) return posixError("cannot measure", errno);
  *size = static_cast<int64_t>(st.st_size);
  return Status::Ok();
}

// Inode numbers are unique only within one device, so both are needed to tell whether two paths
// lead to the same file.
Status File::identity(FileIdentity* id) {
  struct stat st;
  if (fstat(fd_, &st) != 0) return posixError("cannot identify", errno);
  id->device = static_cast<uint64_t>(st.st_dev);
  id->file = static_cast<uint64_t>(st.st_ino);
  return Status::Ok();
}

Status File::truncateOnce(int64_t length) {
  while (ftruncate(fd_, static_cast<off_t>(length)) != 0) {
    if (errno != EINTR) return posixError("truncate failed", errno);
  }
  return Status::Ok();
}

Status File::syncOnce() {
  // fdatasync also flushes a changed file length, without which new data could not be read back,
  // but may skip timestamps.
  while (fdatasync(fd_) != 0) {
    if (errno != EINTR) return posixError("sync failed", errno);
  }
  return Status::Ok();
}
