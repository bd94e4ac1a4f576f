// Files by path on Windows: the wide paths the system is given, their
// attributes and final paths, renames that wait out a scanner, and no
// folder to sync.
#include <windows.h>

#include <string>

#include "archive/file_platform.h"
#include "archive/file_win32.h"
#include "archive/name_rules_win32.h"
#include "archive/paths.h"
#include "archive/utf16_win32.h"

// Makes up to ten tries, 100 ms apart, so it blocks for about 0.9 s of sleep at most. Only a
// sharing or lock violation is waited out; any other error ends it at once.
bool renameWaiting(const std::wstring& from, const std::wstring& to) {
  for (int attempt = 0;; ++attempt) {
    // Without MOVEFILE_REPLACE_EXISTING a name that is taken stays as it
    // is; MOVEFILE_WRITE_THROUGH returns once the rename is on the disk.
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
    const DWORD err = GetLastError();
    if ((err != ERROR_SHARING_VIOLATION && err != ERROR_LOCK_VIOLATION) || attempt == 9) {
      // The caller builds its message from the thread's last error after a false, so the code of
      // the failed rename is put back last.
      SetLastError(err);
      return false;
    }
    Sleep(100);
  }
}

std::wstring native(const std::wstring& path) {
  if (path.rfind(L"\\\\?\\", 0) == 0) return path;
  // C:\x and \\server\share count as absolute. C:x does not: it depends on the current folder of
  // that drive.
  const bool absolute =
      (path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/')) ||
      path.rfind(L"\\\\", 0) == 0;
  // A short relative path cannot stop here, since the working folder in front of it adds to its
  // length.
  if (absolute && path.size() < 240) return path;
  // Without a buffer the call returns the size with the closing null; the second call returns the
  // length without it, and the resize drops the null.
  DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  full.resize(n);
  if (full.size() < 240) return path;
  // A network path takes another prefix in place of its two backslashes: \\server\share\a becomes
  // \\?\UNC\server\share\a.
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::wstring userPath(const std::string& utf8) { return native(wideOfUtf8(utf8)); }
// stampAt and lookUp convert through wideName, the other calls here through wideOfUtf8; both end
// in native.
std::wstring indexPath(const std::string& bytes) { return native(wideName(bytes)); }

Status SystemFileSystem::createFolder(const std::string& path) {
  // A name that exists already counts as success, so the call may be repeated. Parents are not
  // made: a missing one is an error.
  if (CreateDirectoryW(userPath(path).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) {
    return Status::Ok();
  }
  return lastError("cannot create the folder " + path);
}

Status SystemFileSystem::stampAt(const std::string& path, FileStamp* stamp, bool* regular) {
  // Attributes only: no right to read is asked, and a folder opens too.
  HANDLE h = CreateFileW(indexPath(path).c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastError(path + ": cannot look at it");
  bool directory = false;
  const bool ok = stampOfHandle(h, stamp, &directory);
  // Read before CloseHandle, which may change the thread's last error.
  const DWORD err = GetLastError();
  CloseHandle(h);
  if (!ok) return windowsError(path + ": cannot look at it", err);
  *regular = !directory;
  return Status::Ok();
}

// An absent path is an answer, not a failure. After any other error than a refused name, kind
// still says Present, so the Status must be looked at first.
Status SystemFileSystem::lookUp(const std::string& path, PathKind* kind) {
  *kind = PathKind::Present;
  if (GetFileAttributesW(indexPath(path).c_str()) != INVALID_FILE_ATTRIBUTES) return Status::Ok();
  DWORD err = GetLastError();
  // A name the system refuses gives both a failure and its own kind, which tells it from a lookup
  // that went wrong.
  if (err == ERROR_INVALID_NAME || err == ERROR_FILENAME_EXCED_RANGE) {
    *kind = PathKind::Unnameable;
    return windowsError("the name", err);
  }
  if (!notFound(err)) return windowsError("cannot look it up", err);
  *kind = PathKind::Absent;
  return Status::Ok();
}

Status SystemFileSystem::isSymbolicLink(const std::string& path, bool* link) {
  *link = false;
  WIN32_FIND_DATAW found;
  // The find data carries the reparse tag in dwReserved0, which GetFileAttributesW does not give.
  // A missing path is Ok and no link.
  HANDLE h = FindFirstFileW(userPath(path).c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return Status::Ok();
    return lastError(path + ": cannot look it up");
  }
  FindClose(h);
  // Other reparse points (a cloud file's placeholder, say) are files.
  *link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
          (found.dwReserved0 == IO_REPARSE_TAG_SYMLINK ||
           found.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
  return Status::Ok();
}

Status SystemFileSystem::resolveLinks(const std::string& path, std::string* real) {
  *real = path;
  const std::wstring wide = userPath(path);
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return lastError(path + ": cannot look it up");
  // Only the last part of the path is looked at: a plain file reached through a linked folder
  // keeps the path it was given.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return Status::Ok();
  // No access right is needed to ask for the name. Without FILE_FLAG_OPEN_REPARSE_POINT the open
  // follows the link to its target.
  HANDLE h = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastError(path + ": cannot follow its link");
  std::wstring final(32768, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h, final.data(), static_cast<DWORD>(final.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  // 0 is a failure, and a result of the buffer's size or more means it did not fit. The error is
  // taken before the handle is closed.
  Status s =
      n == 0 || n >= final.size() ? lastError(path + ": cannot follow its link") : Status::Ok();
  CloseHandle(h);
  if (!s.ok()) return s;
  final.resize(n);
  *real = utf8OfWide(final);
  return Status::Ok();
}

Status SystemFileSystem::rename(const std::string& from, const std::string& to) {
  if (renameWaiting(userPath(from), userPath(to))) return Status::Ok();
  return lastError(from + ": cannot rename it to " + to);
}

// One try only, unlike rename; a file that is not there is an error.
Status SystemFileSystem::remove(const std::string& path) {
  if (DeleteFileW(userPath(path).c_str())) return Status::Ok();
  return lastError(path + ": cannot remove");
}

// A folder cannot be opened for syncing on Windows; the file's own flush
// and MOVEFILE_WRITE_THROUGH carry what there is.
Status SystemFileSystem::syncFolderOf(const std::string& /*path*/) { return Status::Ok(); }

std::wstring nativeUserPath(const std::string& utf8) { return userPath(utf8); }
