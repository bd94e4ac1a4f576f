// The disk as the library reaches it: every call that the file layer makes
// on files, folders and names is one virtual call here, and nothing is
// called per byte. systemFileSystem() is the machine's own (the platform's
// calls, in the *_posix.cpp and *_win32.cpp files); a test wraps it to fail
// any call or to stage a power loss. A File or a Folder makes each of its
// calls through the file system it was opened through; the commands take
// one, the system's unless they are given another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/file.h"
#include "archive/file_stamp.h"
#include "archive/paths.h"
#include "archive/status.h"

class Folder;
class FolderListing;

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Files opened by path into *file, which is closed: each as the File
  // call of the same name says (File::openArchive opens, then locks).
  virtual Status openArchive(const std::string& path, File::Access access, File* file) = 0;
  virtual Status openForUpdate(const std::string& path, File::Access access, File* file) = 0;
  virtual Status create(const std::string& path, File* file) = 0;
  virtual Status openReplacement(const std::string& path, std::string name, File* file,
                                 FileStamp* stamp) = 0;
  // The lock of access on an archive that openArchive opened, without
  // waiting: Busy where another process holds one that conflicts. (On
  // Windows the share mode that openArchive asked for is the lock, and
  // this takes nothing more.)
  virtual Status lock(File& file, File::Access access) = 0;

  // An open file, as File's calls of the same names say. read and write
  // are one call of the system each, which may do part of the work: File
  // loops until the work is whole.
  virtual Status read(File& file, int64_t pos, void* buf, size_t len, size_t* got) = 0;
  virtual Status write(File& file, int64_t pos, const void* buf, size_t len, size_t* wrote) = 0;
  virtual Status truncate(File& file, int64_t length) = 0;
  virtual Status sync(File& file) = 0;
  virtual Status size(File& file, int64_t* size) = 0;
  virtual Status identity(File& file, FileIdentity* id) = 0;
  virtual Status stamp(File& file, FileStamp* stamp) = 0;
  virtual Status finalName(File& file, std::string* name) = 0;
  virtual Status linkCount(File& file, uint64_t* count) = 0;
  virtual Status freeSpace(File& file, int64_t* bytes) = 0;
  // Closing also drops the lock.
  virtual void close(File& file) = 0;

  // Paths, without holding them open. Paths the user typed are UTF-8
  // text; a path built of an index name is its bytes.

  // Looks path up without opening it and without regard to what it holds.
  // Only "no such file or folder" (ENOENT or ENOTDIR; file or path not
  // found on Windows) is absence, and a name no file can have is
  // Unnameable: any other failure, such as a folder that may not be
  // searched or a loop of links, is an error.
  virtual Status lookUp(const std::string& path, PathKind* kind) = 0;
  // The stamp of the file at path (links followed) without opening it for
  // reading; *regular says whether it is a regular file.
  virtual Status stampAt(const std::string& path, FileStamp* stamp, bool* regular) = 0;
  // The path of the file that path names, with the symbolic links at its
  // end followed (on Windows, where path is a reparse point, the final
  // path of the file): path itself where it is no link. Every path to one
  // archive so finds the same journal beside it.
  virtual Status resolveLinks(const std::string& path, std::string* real) = 0;
  // Whether path itself (not what it leads to) is a symbolic link,
  // dangling or not (on Windows a symbolic link or a junction): false where
  // nothing is there.
  virtual Status isSymbolicLink(const std::string& path, bool* link) = 0;
  // What a walk of the files below a folder (listFiles) makes of the name
  // at path, where a listing gave no type for it: a folder it goes into, a
  // link to a folder that it neither enters nor counts, or a file.
  enum class InWalk { Folder, LinkToFolder, File };
  virtual Status walkKind(const std::string& path, InWalk* kind) = 0;
  // Every file (anything but a folder) below the folder at path, in its
  // subfolders too, as UTF-8 text with '/' between folders (on Windows
  // read from the wide names; elsewhere the bytes as they are), path
  // included; *isFolder is false, and there are none, where path is
  // missing or is not a folder.
  virtual Status listFiles(const std::string& path, std::vector<std::string>* files,
                           bool* isFolder) = 0;
  // Whether path (UTF-8) names nothing, or an empty folder: *why, where it
  // names anything else, says what.
  virtual Status isNewOrEmptyFolder(const std::string& path, bool* usable, std::string* why) = 0;
  // The folder at path listed into *listing, as FolderListing::list says.
  virtual Status listFolder(const std::string& path, bool* exists, bool stamps,
                            FolderListing* listing) = 0;
  // Creates one folder; a folder already there is fine.
  virtual Status createFolder(const std::string& path) = 0;
  // Gives the file at from the name to, which must not exist yet
  // (AlreadyExists): nothing is ever replaced.
  virtual Status rename(const std::string& from, const std::string& to) = 0;
  // Removes the file at path.
  virtual Status remove(const std::string& path) = 0;
  // Puts the names in the folder that holds path on stable storage: a file
  // just created, renamed or removed there stays so after a power loss.
  // (On Windows, where a folder cannot be synced, the calls that change
  // names write through.)
  virtual Status syncFolderOf(const std::string& path) = 0;

  // Folders held open, as Folder's calls say: openFolder opens the folder
  // at path, which Folder::openOrCreate has made where it was missing.
  virtual Status openFolder(const std::string& path, Folder* folder) = 0;
  virtual Status openChild(const Folder& parent, const std::string& component,
                           std::string childName, Folder* child) = 0;
  virtual Status contains(const Folder& folder, const std::string& name, bool* exists) = 0;
  virtual Status createIn(const Folder& folder, const std::string& name, File* file) = 0;
  virtual Status openIn(const Folder& folder, const std::string& name, File* file) = 0;
  virtual Status removeLeftovers(const Folder& folder,
                                 const std::function<bool(const std::string&)>& isLeftover,
                                 long* removed) = 0;
  virtual Status renameIn(const Folder& folder, const std::string& from, const std::string& to) = 0;
  // Gives file, open since it was created in folder as from, the name to
  // there as renameIn does, and closes it, whether or not the rename was
  // made. Here it is closed first; Windows renames through the open
  // handle, which spares the system an open and a close of the file.
  virtual Status renameAndClose(const Folder& folder, File& file, const std::string& from,
                                const std::string& to) {
    file.close();
    return renameIn(folder, from, to);
  }
  virtual Status removeIn(const Folder& folder, const std::string& name) = 0;
  virtual void close(Folder& folder) = 0;
};

// The machine's own file system: the platform's calls, and no state.
FileSystem& systemFileSystem();
