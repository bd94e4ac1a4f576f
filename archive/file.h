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

// What a lookup found at a path.
enum class PathKind {
  Absent,        // no such file or folder
  Present,       // something, of any type
  DanglingLink,  // a symbolic link whose target is missing
};

// Looks path up without opening it. Only "no such file or folder" (ENOENT
// or ENOTDIR; file or path not found on Windows) is absence: any other
// failure, such as a folder that may not be searched, a loop of links or a
// name too long, is an error with the system's reason.
Status lookUp(const std::string& path, PathKind* kind);

class File;

// Counts the files (anything but a folder) under the folder at path, in
// its subfolders too; *isFolder is false when path is missing or is not a
// folder.
Status countFiles(const std::string& path, bool* isFolder, long* files);

// Which file an open file is, whatever name it was opened by.
struct FileIdentity {
  uint64_t device = 0;  // the volume's serial number on Windows
  uint64_t file = 0;    // the inode; the file index on Windows
  bool operator==(const FileIdentity&) const = default;
};

// Whether c separates folder components in a path on this platform: '/'
// everywhere, and '\\' on Windows too.
bool isPathSeparator(char c);

// This process's id, to give temporary files names of their own.
long processId();

// A folder held open, for writing files into it without ever leaving it:
// names are resolved one component at a time relative to it, and a symbolic
// link (a reparse point on Windows) found there is refused, never followed.
class Folder {
 public:
  Folder() = default;
  ~Folder();
  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  // Opens the folder at path, creating it and its parents where missing.
  // Links in path itself are followed: it is the folder the user named.
  Status openOrCreate(const std::string& path);
  // Opens name, one component, as a folder inside this one, creating it
  // where missing. A link, or anything but a folder, at name is refused.
  // The message says what is wrong with it; the caller names it.
  Status openChild(const std::string& name, Folder* child) const;
  // Whether anything is at name, a link (dangling or not) included.
  Status contains(const std::string& name, bool* exists) const;
  // Creates the new file name for writing; *exists is set when it was taken.
  Status createFile(const std::string& name, File* file, bool* exists) const;
  // Gives the file from the name to, which must not exist yet: nothing is
  // ever replaced, not even a link. *exists is set when to was in the way.
  Status renameNoReplace(const std::string& from, const std::string& to, bool* exists) const;
  Status remove(const std::string& name) const;

  // The folder's path as it was reached, for messages.
  const std::string& path() const { return path_; }

 private:
  Status renameOnce(const std::string& from, const std::string& to, bool* exists) const;
  void close();

  std::string path_;
#ifndef _WIN32
  int fd_ = -1;
#endif
};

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
  Status identity(FileIdentity* id);
  Status truncate(int64_t length);
  // Puts the file's data on stable storage.
  Status sync();
  void close();

 private:
  friend class Folder;  // creates files inside itself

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
