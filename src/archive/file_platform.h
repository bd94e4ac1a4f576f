// What the platform-neutral half of the file layer (file.cpp, paths.cpp,
// folder.cpp) needs of each platform's files (*_posix.cpp, *_win32.cpp),
// and what it gives them back.
#pragma once

#include <string>

#include "archive/file.h"
#include "archive/status.h"

// The refusal of an archive that another process holds, in words a player
// understands; holders names them ("Game.exe (process 4242)") where the
// system could say, else "".
Status archiveInUse(const std::string& path, const std::string& holders = {});

// The failure that the test builds' fault seam makes of an operation on
// name (inline, so that the programs, whose seam never fails, keep none).
inline Status injected(const std::string& name, const char* what) {
  return Status::IOError(name + ": " + what + ": injected fault");
}

// Closes a descriptor or handle of a file or folder.
void closeHandle(NativeHandle handle);

// Creates one folder; a folder already there is fine.
Status createFolder(const std::string& path);

// The platform's single calls behind renamePath, removePath and
// syncFolderOf.
Status sysRenamePath(const std::string& from, const std::string& to);
Status sysRemovePath(const std::string& path);
Status sysSyncFolderOf(const std::string& path);

// Creates the folders of path that do not exist yet, each component as its
// bytes stand; the first failure, if any.
Status makeDirectories(const std::string& path);

#ifdef _WIN32
// The wide path the system is given for a path the user typed (UTF-8):
// with the \\?\ prefix where the full path is past MAX_PATH, whatever the
// length of the path typed.
std::wstring nativeUserPath(const std::string& utf8);
#endif
