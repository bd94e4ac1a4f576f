// The program's side of Windows: its console (the wide calls, the pause
// after a double-click) and its wide command line.
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "archive/command_line.h"
#include "archive/console.h"
#include "archive/name_rules_win32.h"
#include "archive/utf16_win32.h"

extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int glob, int* startInfo);

bool isClosedPipe(int err) {
  // Windows says ERROR_NO_DATA of a pipe whose reader closed it; a pipe of
  // the host system (Wine) says ERROR_PIPE_NOT_CONNECTED; the C runtime
  // maps neither to EPIPE.
  DWORD last = GetLastError();
  return err == EPIPE || last == ERROR_NO_DATA || last == ERROR_BROKEN_PIPE ||
         last == ERROR_PIPE_NOT_CONNECTED;
}

// A console, not any character device: the C library's _isatty says so of
// NUL too, and leaves such a stream unbuffered, written byte by byte.
bool isTerminal(std::FILE* stream) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

bool writeToConsole(std::FILE* stream, const std::string& text) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  if (h == INVALID_HANDLE_VALUE || !GetConsoleMode(h, &mode)) return false;
  std::fflush(stream);
  // UTF-8 where it is valid (every name the programs show is), else the
  // system code page: as a name is read.
  std::wstring wide = wideName(text);
  DWORD written = 0;
  return WriteConsoleW(h, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) != 0;
}

void bufferStandardStreams() {
  for (std::FILE* stream : {stdout, stderr}) {
    if (!isTerminal(stream)) std::setvbuf(stream, nullptr, _IOFBF, 1 << 16);
  }
}

bool startedByDoubleClick() {
  DWORD processes[2];
  DWORD count = GetConsoleProcessList(processes, 2);
  DWORD mode = 0;
  bool stdinIsConsole = GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
  return pausesAtExit(count, stdinIsConsole);
}

PauseAtExit::~PauseAtExit() {
  if (!startedByDoubleClick()) return;
  std::fflush(stdout);
  std::fputs("Press Enter to close this window.\n", stderr);
  std::fflush(stderr);
  for (int c = std::getchar(); c != '\n' && c != EOF; c = std::getchar()) {
  }
}

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  // The wide arguments, as the C runtime split them, in UTF-8: a folder
  // named in any script works whatever the system code page.
  int wargc = 0;
  wchar_t** wargv = nullptr;
  wchar_t** wenv = nullptr;
  int startInfo = 0;
  std::vector<std::string> args;
  if (__wgetmainargs(&wargc, &wargv, &wenv, 0, &startInfo) != 0 || wargc != argc) {
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
    return args;
  }
  for (int i = 0; i < wargc; ++i) {
    args.push_back(utf8OfWide(wargv[i]));
  }
  return args;
}
