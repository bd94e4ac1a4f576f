// The system's open files on POSIX systems: pread/pwrite, flock and
// fdatasync; and what the POSIX files of the file layer share
// (file_posix.h).
#include "archive/file_posix.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "archive/file.h"
#include "archive/file_platform.h"

Status posixError(const std::string& what, int err) {
  Status::Code code = err == ENOENT || err == ENOTDIR                 ? Status::Code::NotFound
                      : err == EEXIST                                 ? Status::Code::AlreadyExists
                      : err == EFBIG                                  ? Status::Code::TooLarge
                      : err == ENOSPC || err == EDQUOT                ? Status::Code::NoSpace
                      : err == EACCES || err == EPERM || err == EROFS ? Status::Code::Denied
                                                                      : Status::Code::IOError;
  return Status::Error(code, what + ": " + std::strerror(err));
}

std::string reasonOf(const std::error_code& ec) { return ec.message(); }

int aboveStdio(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int err = errno;
  ::close(fd);
  errno = err;
  return moved;
}

int openAboveStdio(const char* path, int flags, mode_t mode) {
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

namespace {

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

// The failure of a call on an open file, in the file's own words.
Status error(const File& file, const char* what, int err) {
  return posixError(file.name() + ": " + what, err);
}

}  // namespace

void closeHandle(NativeHandle handle) { ::close(handle); }

const int64_t kFileClockTicksPerSecond = 1000000000;

int64_t fileClockNow() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

Status SystemFileSystem::openArchive(const std::string& path, File::Access access, File* file) {
  // Opened as any other file: the lock is lock's to take.
  return openForUpdate(path, access, file);
}

Status SystemFileSystem::lock(File& file, File::Access access) {
  // flock locks the open file description, not the process: a second open
  // of the archive in this same process conflicts with the first, as a
  // second run would (the tests rely on it). Another program can ignore
  // the lock: it is advisory.
  if (flock(file.handle_, (access == File::Access::Write ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    int err = errno;
    if (err == EWOULDBLOCK) {
      return archiveInUse(file.name());
    }
    return posixError(file.name() + ": cannot lock", err);
  }
  return Status::Ok();
}

Status SystemFileSystem::openForUpdate(const std::string& path, File::Access access, File* file) {
  int fd = -1;
  Status s = openRegular(path, path, access == File::Access::Write ? O_RDWR : O_RDONLY, &fd);
  if (!s.ok()) return s;
  file->adopt(fd, path);
  return Status::Ok();
}

Status SystemFileSystem::create(const std::string& path, File* file) {
  int fd = openAboveStdio(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) return posixError(path + ": cannot create", errno);
  file->adopt(fd, path);
  return Status::Ok();
}

Status SystemFileSystem::openReplacement(const std::string& path, std::string name, File* file,
                                         FileStamp* stamp) {
  int fd = -1;
  Status s = openRegular(path, name, O_RDONLY, &fd, stamp);
  if (!s.ok()) return s;
  file->adopt(fd, std::move(name));
  return Status::Ok();
}

void SystemFileSystem::close(File& file) { closeHandle(file.handle_); }

Status SystemFileSystem::read(File& file, int64_t pos, void* buf, size_t len, size_t* got) {
  for (;;) {
    ssize_t n = pread(file.handle_, buf, len, static_cast<off_t>(pos));
    if (n >= 0) {
      *got = static_cast<size_t>(n);
      return Status::Ok();
    }
    if (errno != EINTR) return error(file, "read failed", errno);
  }
}

Status SystemFileSystem::write(File& file, int64_t pos, const void* buf, size_t len,
                               size_t* wrote) {
  for (;;) {
    ssize_t n = pwrite(file.handle_, buf, len, static_cast<off_t>(pos));
    if (n > 0) {
      *wrote = static_cast<size_t>(n);
      return Status::Ok();
    }
    if (n == 0) return error(file, "write failed", ENOSPC);
    if (errno != EINTR) return error(file, "write failed", errno);
  }
}

Status SystemFileSystem::size(File& file, int64_t* size) {
  struct stat st;
  if (fstat(file.handle_, &st) != 0) return error(file, "cannot measure", errno);
  *size = static_cast<int64_t>(st.st_size);
  return Status::Ok();
}

Status SystemFileSystem::identity(File& file, FileIdentity* id) {
  struct stat st;
  if (fstat(file.handle_, &st) != 0) return error(file, "cannot identify", errno);
  id->device = static_cast<uint64_t>(st.st_dev);
  id->file = static_cast<uint64_t>(st.st_ino);
  return Status::Ok();
}

Status SystemFileSystem::stamp(File& file, FileStamp* stamp) {
  struct stat st;
  if (fstat(file.handle_, &st) != 0) return error(file, "cannot look at it", errno);
  *stamp = stampOf(st);
  return Status::Ok();
}

Status SystemFileSystem::finalName(File& file, std::string* name) {
  std::string real;
  Status s = resolveLinks(file.name(), &real);
  if (!s.ok()) return s;
  *name = real.substr(real.rfind('/') + 1);  // all of it where it has no folder
  return Status::Ok();
}

Status SystemFileSystem::linkCount(File& file, uint64_t* count) {
  struct stat st;
  if (fstat(file.handle_, &st) != 0) return error(file, "cannot look at it", errno);
  *count = static_cast<uint64_t>(st.st_nlink);
  return Status::Ok();
}

Status SystemFileSystem::freeSpace(File& file, int64_t* bytes) {
  struct statvfs st;
  if (fstatvfs(file.handle_, &st) != 0) return error(file, "cannot measure the free space", errno);
  *bytes = static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
  return Status::Ok();
}

Status SystemFileSystem::truncate(File& file, int64_t length) {
  while (ftruncate(file.handle_, static_cast<off_t>(length)) != 0) {
    if (errno != EINTR) return error(file, "truncate failed", errno);
  }
  return Status::Ok();
}

Status SystemFileSystem::sync(File& file) {
  while (fdatasync(file.handle_) != 0) {
    if (errno != EINTR) return error(file, "sync failed", errno);
  }
  return Status::Ok();
}
