// The file type on POSIX systems: pread/pwrite loops, flock, fdatasync.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/fault.h"
#include "archive/file.h"

namespace {

// The one place where errno becomes text.
Status posixError(const char* what, int err) {
  return Status::Error(std::string(what) + ": " + std::strerror(err));
}

Status injected(const char* what) { return posixError(what, EIO); }

// Opens path, never on descriptors 0 to 2: with stdout closed, the archive
// would otherwise become stdout and progress lines would land in it.
int openAbove2(const char* path, int flags) {
  int fd = ::open(path, flags);
  if (fd < 0 || fd > 2) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int err = errno;
  ::close(fd);
  errno = err;
  return moved;
}

}  // namespace

bool pathExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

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

Status File::openArchive(const std::string& path, bool* busy) {
  close();
  *busy = false;
  // O_NONBLOCK keeps a FIFO at the path from stalling the open; it changes
  // nothing for a regular file.
  int fd = openAbove2(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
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
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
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

Status File::readAt(int64_t pos, void* buf, size_t len, size_t* got) {
  *got = 0;
  char* p = static_cast<char*>(buf);
  while (*got < len) {
    if (faults::hit(FileOp::Read)) return injected("read failed");
    ssize_t n = pread(fd_, p + *got, len - *got, static_cast<off_t>(pos + *got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return posixError("read failed", errno);
    }
    if (n == 0) break;
    *got += static_cast<size_t>(n);
  }
  return Status::Ok();
}

Status File::read(void* buf, size_t len, size_t* got) {
  *got = 0;
  char* p = static_cast<char*>(buf);
  while (*got < len) {
    if (faults::hit(FileOp::Read)) return injected("read failed");
    ssize_t n = ::read(fd_, p + *got, len - *got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return posixError("read failed", errno);
    }
    if (n == 0) break;
    *got += static_cast<size_t>(n);
  }
  return Status::Ok();
}

Status File::writeAt(int64_t pos, const void* buf, size_t len) {
  const char* p = static_cast<const char*>(buf);
  size_t done = 0;
  while (done < len) {
    if (faults::hit(FileOp::Write)) {
      // An injected failure lands half of what is left first, as a short
      // write before a full disk would.
      size_t part = (len - done) / 2;
      if (part > 0 && pwrite(fd_, p + done, part, static_cast<off_t>(pos + done)) < 0) {
        return posixError("write failed", errno);
      }
      return posixError("write failed", ENOSPC);
    }
    ssize_t n = pwrite(fd_, p + done, len - done, static_cast<off_t>(pos + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return posixError("write failed", errno);
    }
    if (n == 0) return posixError("write failed", ENOSPC);
    done += static_cast<size_t>(n);
  }
  return Status::Ok();
}

Status File::size(int64_t* size) {
  struct stat st;
  if (fstat(fd_, &st) != 0) return posixError("cannot measure", errno);
  *size = static_cast<int64_t>(st.st_size);
  return Status::Ok();
}

Status File::truncate(int64_t length) {
  if (faults::hit(FileOp::Truncate)) return injected("truncate failed");
  while (ftruncate(fd_, static_cast<off_t>(length)) != 0) {
    if (errno != EINTR) return posixError("truncate failed", errno);
  }
  return Status::Ok();
}

Status File::sync() {
  if (faults::hit(FileOp::Sync)) return injected("sync failed");
  while (fdatasync(fd_) != 0) {
    if (errno != EINTR) return posixError("sync failed", errno);
  }
  return Status::Ok();
}
