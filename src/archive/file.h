// An open file: a descriptor (a HANDLE on Windows) that reads and writes at
// explicit 64-bit positions in full-length loops, with its size, identity,
// stamp, name, free space, truncate and sync, and the lock that keeps
// other runs out of an archive. Every call returns a Status, and a file
// knows its name and says it in its own messages. A file makes each call
// through the file system it was opened through (file_system.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "archive/file_stamp.h"
#include "archive/status.h"

// The platform's own reference to an open file or folder.
#ifdef _WIN32
using NativeHandle = void*;
inline NativeHandle const kNoHandle = reinterpret_cast<void*>(-1);
#else
using NativeHandle = int;
inline constexpr NativeHandle kNoHandle = -1;
#endif

class FileSystem;

class File {
 public:
  File() = default;
  // Inline: a scan makes and drops one with every entry's decision.
  ~File() {
    if (handle_ != kNoHandle) close();
  }
  File(File&& other) noexcept
      : fs_(other.fs_),
        handle_(std::exchange(other.handle_, kNoHandle)),
        name_(std::move(other.name_)) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  enum class Access {
    Write,  // reading and writing, under an exclusive lock
    Read,   // reading only, under a shared lock: readers keep writers out
  };

  // Each open goes through fs, which the file keeps for all its calls.

  // Opens an existing regular file, never creating or truncating it, and
  // takes the lock of access without waiting: Busy when another process
  // holds a lock that conflicts.
  Status openArchive(FileSystem& fs, const std::string& path, Access access);

  // Opens an existing regular file for reading and writing (or for reading
  // only), without a lock (the archive's covers it): NotFound when there is
  // none.
  Status openForUpdate(FileSystem& fs, const std::string& path, Access access = Access::Write);

  // Creates a new file for reading and writing: AlreadyExists when path is
  // taken.
  Status create(FileSystem& fs, const std::string& path);

  // Opens a file for reading without blocking: NotRegular, with nothing
  // opened, when it is not a regular file, decided by its type. name is
  // how messages show it; *stamp is what the file is as it was opened.
  Status openReplacement(FileSystem& fs, const std::string& path, std::string name,
                         FileStamp* stamp);

  bool isOpen() const { return handle_ != kNoHandle; }
  const std::string& name() const { return name_; }

  // Reads up to len bytes at pos; *got is less than len only at the end of
  // the file.
  Status readAt(int64_t pos, void* buf, size_t len, size_t* got);
  // Reads the whole file into *bytes: as long as its size says, or less
  // where it ends sooner.
  Status readAll(std::string* bytes);
  // Writes all len bytes at pos.
  Status writeAt(int64_t pos, const void* buf, size_t len);
  Status size(int64_t* size);
  Status identity(FileIdentity* id);
  Status stamp(FileStamp* stamp);
  // The file's own name, the last component of its path as the file
  // system holds it. On Windows it is asked of the open file (where the
  // system cannot say, of the folder at the name it was opened by): any
  // trailing dot or space of that name is gone, a short 8.3 name is the
  // long one, and the case is the folder's. Elsewhere it is the last
  // component of the name it was opened by, with the symbolic links at its
  // end followed (FileSystem::resolveLinks).
  Status finalName(std::string* name);
  // How many names the file has in its file system: more than 1 where
  // hard links give it others, in the same folder or elsewhere.
  Status linkCount(uint64_t* count);
  // The bytes free for this process on the file's file system.
  Status freeSpace(int64_t* bytes);
  Status truncate(int64_t length);
  // Puts the file's data on stable storage.
  Status sync();
  void close();

 private:
  friend class Folder;            // creates and opens files inside itself
  friend class SystemFileSystem;  // gives a file its handle, and calls the system with it

  // Takes the handle that the file system opened, with the name that
  // messages show.
  void adopt(NativeHandle handle, std::string name);

  FileSystem* fs_ = nullptr;
  NativeHandle handle_ = kNoHandle;
  std::string name_;
};
