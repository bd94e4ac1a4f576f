// What the platform-neutral half of the file layer (file.cpp, paths.cpp,
// folder.cpp) needs of each platform's files (*_posix.cpp, *_win32.cpp),
// and what it gives them back: the system's file system, whose calls each
// platform's files define.
#pragma once

#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "archive/file.h"
#include "archive/file_system.h"
#include "archive/status.h"

// The machine's own file system (systemFileSystem()): each call is the
// platform's, on the handle of the file or folder it is given.
class SystemFileSystem final : public FileSystem {
 public:
  Status openArchive(const std::string& path, File::Access access, File* file) override;
  Status openForUpdate(const std::string& path, File::Access access, File* file) override;
  Status create(const std::string& path, File* file) override;
  Status openReplacement(const std::string& path, std::string name, File* file,
                         FileStamp* stamp) override;
  Status lock(File& file, File::Access access) override;

  Status read(File& file, int64_t pos, void* buf, size_t len, size_t* got) override;
  Status write(File& file, int64_t pos, const void* buf, size_t len, size_t* wrote) override;
  Status truncate(File& file, int64_t length) override;
  Status sync(File& file) override;
  Status size(File& file, int64_t* size) override;
  Status identity(File& file, FileIdentity* id) override;
  Status stamp(File& file, FileStamp* stamp) override;
  Status finalName(File& file, std::string* name) override;
  Status linkCount(File& file, uint64_t* count) override;
  Status freeSpace(File& file, int64_t* bytes) override;
  void close(File& file) override;

  Status lookUp(const std::string& path, PathKind* kind) override;
  Status stampAt(const std::string& path, FileStamp* stamp, bool* regular) override;
  Status resolveLinks(const std::string& path, std::string* real) override;
  Status isSymbolicLink(const std::string& path, bool* link) override;
  Status walkKind(const std::string& path, InWalk* kind) override;
  Status listFiles(const std::string& path, std::vector<std::string>* files,
                   bool* isFolder) override;
  Status isNewOrEmptyFolder(const std::string& path, bool* usable, std::string* why) override;
  Status listFolder(const std::string& path, bool* exists, bool stamps,
                    FolderListing* listing) override;
  Status createFolder(const std::string& path) override;
  Status rename(const std::string& from, const std::string& to) override;
  Status remove(const std::string& path) override;
  Status syncFolderOf(const std::string& path) override;

  Status openFolder(const std::string& path, Folder* folder) override;
  Status openChild(const Folder& parent, const std::string& component, std::string childName,
                   Folder* child) override;
  Status contains(const Folder& folder, const std::string& name, bool* exists) override;
  Status createIn(const Folder& folder, const std::string& name, File* file) override;
  Status openIn(const Folder& folder, const std::string& name, File* file) override;
  Status removeLeftovers(const Folder& folder,
                         const std::function<bool(const std::string&)>& isLeftover,
                         long* removed) override;
  Status renameIn(const Folder& folder, const std::string& from, const std::string& to) override;
#ifdef _WIN32
  Status renameAndClose(const Folder& folder, File& file, const std::string& from,
                        const std::string& to) override;
#endif
  Status removeIn(const Folder& folder, const std::string& name) override;
  void close(Folder& folder) override;
};

// The refusal of an archive that another process holds, in words a player
// understands; holders names them ("Game.exe (process 4242)") where the
// system could say, else "".
Status archiveInUse(const std::string& path, const std::string& holders = {});

// The refusal of a file other than the archive (the journal, a
// replacement) that another process holds without sharing it: "path:
// cannot open: another program has it open (holders): close it, then run
// this again", holders as for archiveInUse.
Status heldByAnother(const std::string& path, const std::string& holders = {});

// What the system says of a failure of the standard library's file calls
// (std::filesystem), in the words the platform's other errors use: on
// Windows a system error in English as windowsError gives it, not in the
// user's language as ec.message() does.
std::string reasonOf(const std::error_code& ec);

// Closes a descriptor or handle of a file or folder.
void closeHandle(NativeHandle handle);

// Creates the folders of path that do not exist yet through fs, each
// component as its bytes stand; the first failure, if any.
Status makeDirectories(FileSystem& fs, const std::string& path);

#ifdef _WIN32
// The wide path the system is given for a path the user typed (UTF-8):
// with the \\?\ prefix where the full path is past MAX_PATH, whatever the
// length of the path typed.
std::wstring nativeUserPath(const std::string& utf8);
#endif
