// This process among the others on Windows: its budget of handles, its id,
// and whether another process runs.
#include <windows.h>

#include <cstddef>

#include "archive/process.h"

// A process may hold millions of handles; a run keeps this many files open
// at most.
long openFileBudget() { return 16384; }

void makeRoomToOpen(size_t) {}  // a handle table grows at no such cost

long processId() { return static_cast<long>(GetCurrentProcessId()); }

bool processRunning(long pid) {
  if (pid <= 0) return false;
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  const bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return running;
}
