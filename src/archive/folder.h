// A folder held open, that extraction writes files into without ever
// leaving it: names are resolved one component at a time relative to it,
// and a symbolic link (a reparse point on Windows) found there is refused,
// never followed. The names its calls take are names as nameAsText spells
// them (UTF-8 text on Windows). A folder makes each call through the file
// system it was opened through, and so do the folders and files opened
// in it.
#pragma once

#include <functional>
#include <string>

#include "archive/file.h"
#include "archive/status.h"

class FileSystem;

// The platform's own form of a path (wide on Windows).
#ifdef _WIN32
using NativePath = std::wstring;
#else
using NativePath = std::string;
#endif

class Folder {
 public:
  Folder() = default;
  ~Folder();
  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  // Opens the folder at path through fs, creating it and its parents
  // where missing. Links in path itself are followed: it is the folder the
  // user named.
  Status openOrCreate(FileSystem& fs, const std::string& path);
  // Opens component, one name, as a folder inside this one, creating it
  // where missing; childName is how messages show the child. A link, or
  // anything but a folder, there is refused.
  Status openChild(const std::string& component, std::string childName, Folder* child) const;
  // Whether anything is at name, a link (dangling or not) included.
  Status contains(const std::string& name, bool* exists) const;
  // Creates the new file name for writing: AlreadyExists when it is taken.
  Status createFile(const std::string& name, File* file) const;
  // Opens the regular file name for reading, never through a link
  // (NotRegular for anything else).
  Status openFile(const std::string& name, File* file) const;
  // Removes the files (never a folder or a link) whose names isLeftover
  // accepts: temporary files that a killed run left. *removed counts them.
  Status removeLeftovers(const std::function<bool(const std::string&)>& isLeftover,
                         long* removed) const;
  // Gives the file from the name to, which must not exist yet: nothing is
  // ever replaced, not even a link (AlreadyExists).
  Status renameNoReplace(const std::string& from, const std::string& to) const;
  // The same for file, open since createFile made it as from, which is
  // closed whether or not the rename was made (the fewer calls: on Windows
  // the rename goes through its handle).
  Status renameAndClose(File& file, const std::string& from, const std::string& to) const;
  // Removes the file name.
  Status remove(const std::string& name) const;

  // The folder as messages show it.
  const std::string& name() const { return name_; }

 private:
  friend class SystemFileSystem;  // opens it, and calls the system with it

  NativePath at(const std::string& name) const;  // Windows: the path of name in it
  void close();

  FileSystem* fs_ = nullptr;
  NativePath path_;  // how the system reaches it, on Windows
  // Windows: the final path the folder had when it was opened, extended by
  // each component below it; every folder opened and file created below
  // must have it, or a folder on the way was replaced by a link. Empty
  // where the system cannot tell.
  NativePath final_;
  std::string name_;
  NativeHandle handle_ = kNoHandle;  // unused on Windows
};
