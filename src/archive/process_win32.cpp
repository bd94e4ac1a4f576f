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

Status workingFolderPath(std::string* path) {
  // The size it asks for counts the terminating zero; the path it wrote
  // does not.
  std::wstring wide(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(wide.size()), wide.data());
    if (n == 0) {
      path->clear();
      return lastError("the working folder: cannot tell its path");
    }
    if (n < wide.size()) {
      wide.resize(n);
      *path = utf8OfWide(wide);
      return Status::Ok();
    }
    wide.resize(n);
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
