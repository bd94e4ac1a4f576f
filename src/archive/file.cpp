// The platform-neutral half of an open file: its opens, moves and close,
// and full-length loops over its file system's single calls; and the
// machine's own file system.
#include "archive/file.h"

#include <utility>

#include "archive/file_platform.h"
#include "archive/file_system.h"

// Works as a thin owner of one native handle: each open method closes what the File held, points
// fs_ at the given file system and passes the File itself for that system to open. Reads, writes
// and queries then go through fs_ without checking it, so an open has to come first. Failures
// travel back as a Status, with Busy for the two messages about a file in use.
FileSystem& systemFileSystem() {
  static SystemFileSystem system;
  return system;
}

Status archiveInUse(const std::string& path, const std::string& holders) {
  if (!holders.empty()) {
    return Status::Error(Status::Code::Busy, path + ": cannot open: the archive is in use by " +
                                                 holders + ": close it and run this again");
  }
  return Status::Error(Status::Code::Busy,
                       path +
                           ": cannot open: the archive is in use by another program (the game, "
                           "or another tool that has it open): close that program first, then "
                           "run this again");
}

Status heldByAnother(const std::string& path, const std::string& holders) {
  return Status::Error(Status::Code::Busy,
                       path + ": cannot open: another program has it open (" +
                           (holders.empty() ? std::string("an editor, a viewer or the game") : holders) +
                           "): close it, then run this again");
}

File& File::operator=(File&& other) noexcept {
  // Without this test a self-move would close the very handle it is meant to keep.
  if (this != &other) {
    close();
    fs_ = other.fs_;
    // Leaves other with kNoHandle, so two Files don't both close one handle.
    handle_ = std::exchange(other.handle_, kNoHandle);
    name_ = std::move(other.name_);
  }
  return *this;
}

void File::close() {
  if (isOpen()) fs_->close(*this);  // closing also drops the lock
  handle_ = kNoHandle;
}

// Leaves fs_ as it is, so fs_ must already be the file system the handle came from: close() will
// hand it back there.
void File::adopt(NativeHandle handle, std::string name) {
  close();
  handle_ = handle;
  name_ = std::move(name);
}

Status File::openArchive(FileSystem& fs, const std::string& path, Access access) {
  close();
  fs_ = &fs;
  Status s = fs.openArchive(path, access, this);
  if (s.ok()) s = fs.lock(*this, access);
  // A failed lock also ends here, so the caller isn't left with an open but unlocked archive; s
  // still carries the first failure.
  if (!s.ok()) close();
  return s;
}

// Unlike openArchive, takes no lock itself and returns the file system's status as it is.
Status File::openForUpdate(FileSystem& fs, const std::string& path, Access access) {
  close();
  fs_ = &fs;
  return fs.openForUpdate(path, access, this);
}

Status File::create(FileSystem& fs, const std::string& path) {
  close();
  fs_ = &fs;
  return fs.create(path, this);
}

Status File::openReplacement(FileSystem& fs, const std::string& path, std::string name,
                             FileStamp* stamp) {
  close();
  fs_ = &fs;
  return fs.openReplacement(path, std::move(name), this, stamp);
}

Status File::readAt(int64_t pos, void* buf, size_t len, size_t* got) {
  *got = 0;
  char* p = static_cast<char*>(buf);
  while (*got < len) {
    size_t n = 0;
    Status s = fs_->read(*this, pos + static_cast<int64_t>(*got), p + *got, len - *got, &n);
    if (!s.ok()) return s;
    // The end of the file is no error: asked for 10 bytes where 6 remain, the loop may get 4, 2,
    // then 0, and returns Ok with *got at 6. Callers needing all of len must compare.
    if (n == 0) break;
    *got += n;
  }
  return Status::Ok();
}

Status File::readAll(std::string* bytes) {
  int64_t size = 0;
  Status s = this->size(&size);
  if (!s.ok()) return s;
  bytes->resize(static_cast<size_t>(size));
  size_t got = 0;
  s = readAt(0, bytes->data(), bytes->size(), &got);
  // Trims the tail if the file shrank after its size was taken; after a failed read, only the
  // bytes that arrived remain.
  bytes->resize(got);
  return s;
}

Status File::writeAt(int64_t pos, const void* buf, size_t len) {
  const char* p = static_cast<const char*>(buf);
  size_t done = 0;
  while (done < len) {
    size_t n = 0;
    Status s = fs_->write(*this, pos + static_cast<int64_t>(done), p + done, len - done, &n);
    // Bytes from earlier rounds stay written, and the caller isn't told how many.
    if (!s.ok()) return s;
    done += n;
  }
  return Status::Ok();
}

Status File::size(int64_t* size) { return fs_->size(*this, size); }

Status File::identity(FileIdentity* id) { return fs_->identity(*this, id); }

Status File::stamp(FileStamp* stamp) { return fs_->stamp(*this, stamp); }

Status File::finalName(std::string* name) { return fs_->finalName(*this, name); }

Status File::linkCount(uint64_t* count) { return fs_->linkCount(*this, count); }

Status File::freeSpace(int64_t* bytes) { return fs_->freeSpace(*this, bytes); }

Status File::truncate(int64_t length) { return fs_->truncate(*this, length); }

Status File::sync() { return fs_->sync(*this); }
