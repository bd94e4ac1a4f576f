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

// Opens path, never on descriptors 0 to 2: with stdout closed, the archive
// would otherwise become stdout and progress lines would land in it.
int openAbove2(const char* path, int flags, mode_t mode = 0) {
  int fd = ::open(path, flags, mode);
  if (fd < 0 || fd > 2) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int err = errno;
  ::close(fd);
  errno = err;
  return moved;
}

}  // namespace

bool pathExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

Status makeDirectories(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    std::string part = path.substr(0, i);
    if (mkdir(part.c_str(), 0755) == 0 || errno == EEXIST) continue;
    return posixError(("cannot create the folder " + part).c_str(), errno);
  }
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Status::Error("cannot create the folder " + path + ": a file is in the way");
  }
  return Status::Ok();
}

Status renameNoReplace(const std::string& from, const std::string& to, bool* exists) {
  *exists = false;
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return Status::Ok();
  }
  if (errno == EEXIST) {
    *exists = true;
    return posixError("cannot rename", EEXIST);
  }
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
    return posixError("cannot rename", errno);
  }
  // A file system without that flag: a hard link fails when the name is
  // taken, then the temporary name goes.
  if (link(from.c_str(), to.c_str()) != 0) {
    *exists = errno == EEXIST;
    return posixError("cannot rename", errno);
  }
  unlink(from.c_str());
  return Status::Ok();
}

bool removeFile(const std::string& path) { return unlink(path.c_str()) == 0; }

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

Status File::openArchive(const std::string& path, bool* busy, Access access) {
  close();
  *busy = false;
  // O_NONBLOCK keeps a FIFO at the path from stalling the open; it changes
  // nothing for a regular file.
  int mode = access == Access::Write ? O_RDWR : O_RDONLY;
  int fd = openAbove2(path.c_str(), mode | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return posixError("cannot open", errno);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return posixError("cannot open", err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Status::Error("cannot open: not a regular file");
  }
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

Status File::createNew(const std::string& path, bool* exists) {
  close();
  *exists = false;
  int fd = openAbove2(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) {
    *exists = errno == EEXIST;
    return posixError("cannot create", errno);
  }
  fd_ = fd;
  return Status::Ok();
}

Status File::openReplacement(const std::string& path, bool* regular) {
  close();
  *regular = false;
  int fd = openAbove2(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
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
    if (n == 0) return posixError("write failed", ENOSPC);
    if (errno != EINTR) return posixError("write failed", errno);
  }
}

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

Status File::truncateOnce(int64_t length) {
  while (ftruncate(fd_, static_cast<off_t>(length)) != 0) {
    if (errno != EINTR) return posixError("truncate failed", errno);
  }
  return Status::Ok();
}

Status File::syncOnce() {
  while (fdatasync(fd_) != 0) {
    if (errno != EINTR) return posixError("sync failed", errno);
  }
  return Status::Ok();
}
