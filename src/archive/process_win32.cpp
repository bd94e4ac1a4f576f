// This process among the others on Windows: its budget of handles, its id,
// and whether another process runs.
#include <windows.h>

#include <cstddef>
#include <string>

#include "archive/file_win32.h"
#include "archive/process.h"
#include "archive/utf16_win32.h"

// A process may hold millions of handles; a run keeps this many files open
// at most.
long openFileBudget() { return 16384; }

void makeRoomToOpen(size_t) {}  // a handle table grows at no such cost

long processId() { return static_cast<long>(GetCurrentProcessId()); }

Status runningProgramPath(std::string* path) {
  // A path that fills the buffer was cut: read again into one twice the
  // size (a long path may pass MAX_PATH).
  std::wstring wide(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, wide.data(), static_cast<DWORD>(wide.size()));
    if (n == 0) {
      path->clear();
      return lastError("the program's own path: cannot tell it");
    }
    if (n < wide.size()) {
      wide.resize(n);
      *path = utf8OfWide(wide);
      return Status::Ok();
    }
    wide.resize(wide.size() * 2);
  }
}

std::string fullPathIn(const std::string& folder, const std::string& relative) {
  std::string path = folder;
  if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
  for (char c : relative) path += c == '/' ? '\\' : c;
  return path;
}

bool processRunning(long pid) {
  if (pid <= 0) return false;
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  const bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return running;
}

Status workingFolder(std::string* path) {
  const DWORD n = GetCurrentDirectoryW(0, nullptr);
  std::wstring wide(n, L'\0');
  const DWORD got = n == 0 ? 0 : GetCurrentDirectoryW(n, wide.data());
  if (got == 0 || got >= n) {
    path->clear();
    return lastError("the working folder: cannot tell it");
  }
  wide.resize(got);
  *path = utf8OfWide(wide);
  return Status::Ok();
}

Status changeWorkingFolder(const std::string& folder) {
  if (!SetCurrentDirectoryW(wideOfUtf8(folder).c_str())) {
    return lastError(folder + ": cannot work there");
  }
  return Status::Ok();
}

Status fullPathOf(const std::string& path, std::string* full) {
  const std::wstring wide = wideOfUtf8(path);
  const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  std::wstring out(n, L'\0');
  const DWORD got = n == 0 ? 0 : GetFullPathNameW(wide.c_str(), n, out.data(), nullptr);
  if (got == 0 || got >= n) return lastError(path + ": cannot tell its full path");
  out.resize(got);
  *full = utf8OfWide(out);
  return Status::Ok();
}
