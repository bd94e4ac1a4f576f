// A small file type over a descriptor (a HANDLE on Windows): reads and writes
// at explicit 64-bit positions in full-length loops, size, truncate, sync and
// an exclusive lock. Every call says whether it succeeded; a message names the
// operation and the system's reason, and the caller adds which file it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/status.h"

// Whether path names an existing object of any type, whatever its rights.
bool pathExists(const std::string& path);

// Creates the folders of path that do not exist yet, each component as its
// bytes stand (a folder already there is fine).
Status makeDirectories(const std::string& path);

// Gives the file at from the name to, which must not exist yet: nothing is
// ever replaced. *exists is set when to was in the way.
Status renameNoReplace(const std::string& from, const std::string& to, bool* exists);

// Removes a file; false when it could not be removed.
bool removeFile(const std::string& path);

class File;

// Copies from source at from (its current position when from < 0) to dest
// at pos, until the end of source or until limit bytes have been copied:
// inside the kernel first where the build enables it and the two files
// allow it, else through buffer. *copied counts the bytes copied; on an
// error *sourceFailed tells whether it was source's or dest's. With filled,
// the last write may carry zero bytes up to dest's next 16-byte boundary
// too, and *filled says how many it wrote (0 where it could not).
Status copyBetween(File& source, int64_t from, File& dest, int64_t pos, int64_t limit,
                   std::vector<uint8_t>& buffer, int64_t* copied, bool* sourceFailed,
                   int64_t* filled = nullptr);

class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  enum class Access {
    Write,  // reading and writing, under an exclusive lock
    Read,   // reading only, under a shared lock: readers keep writers out
  };

  // Opens an existing regular file, never creating or truncating it, and
  // takes the lock of access without waiting. When another process holds a
  // lock that conflicts, *busy is set and the open fails.
  Status openArchive(const std::string& path, bool* busy, Access access = Access::Write);

  // Creates a new file for writing; *exists is set when path was taken.
  Status createNew(const std::string& path, bool* exists);

  // Opens a file for reading without blocking. *regular tells whether it is
  // a regular file, decided by its type; a file of another type is not
  // opened and the call succeeds.
  Status openReplacement(const std::string& path, bool* regular);

  bool isOpen() const;

  // Reads up to len bytes at pos (at the current position, advancing it,
  // when pos < 0); *got is less than len only at end of file.
  Status readAt(int64_t pos, void* buf, size_t len, size_t* got);
  // Writes all len bytes at pos.
  Status writeAt(int64_t pos, const void* buf, size_t len);
  // How a copy from another file went, beyond its status.
  enum class CopyFailure { None, Unsupported, Source, Destination };
  // Copies up to len bytes from source at from (its current position when
  // from < 0) to pos in this file inside the kernel, without passing them
  // through a buffer here; *copied is 0 at the end of source. Where the
  // platform or these two files cannot copy that way, the status is ok with
  // *failure Unsupported and nothing copied: copy through a buffer instead.
  // On an error, *failure says which file failed.
  Status copyFrom(File& source, int64_t from, int64_t pos, size_t len, size_t* copied,
                  CopyFailure* failure);
  Status size(int64_t* size);
  Status truncate(int64_t length);
  // Puts the file's data on stable storage.
  Status sync();
  void close();

 private:
  // The platform's single calls, each of which may do part of the work.
  // pos < 0 reads at the current position.
  Status readSome(int64_t pos, void* buf, size_t len, size_t* got);
  Status writeSome(int64_t pos, const void* buf, size_t len, size_t* wrote);
  Status copySome(File& source, int64_t from, int64_t pos, size_t len, size_t* copied,
                  CopyFailure* failure);
  Status truncateOnce(int64_t length);
  Status syncOnce();

#ifdef _WIN32
  void* handle_ = reinterpret_cast<void*>(-1);
#else
  int fd_ = -1;
#endif
};
