#include <windows.h>

#include "tests/fixture.h"
#include "tests/run_program.h"

namespace {

// Quotes one argument the way the C run-time splits a command line.
std::string quote(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') backslashes = backslashes * 2 + 1;
    out.append(backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

HANDLE inheritableFile(const std::string& path) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& dir, Stdout stdoutMode,
                      const std::vector<std::string>& /*prefix*/) {
  std::string outPath = dir + "\\.stdout";
  std::string errPath = dir + "\\.stderr";
  std::string commandLine = quote(program);
  for (const std::string& a : args) {
    commandLine += ' ';
    commandLine += quote(a);
  }

  HANDLE out = nullptr;
  HANDLE readEnd = nullptr;
  if (stdoutMode == Stdout::Captured) {
    out = inheritableFile(outPath);
  } else if (stdoutMode == Stdout::BrokenPipe) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    CreatePipe(&readEnd, &out, &sa, 0);
    CloseHandle(readEnd);  // nobody will read
  }
  HANDLE err = inheritableFile(errPath);

  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nullptr;
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  ProgramRun run;
  if (CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, dir.c_str(),
                     &si, &pi)) {
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    run.status = static_cast<int>(code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  if (out) CloseHandle(out);
  CloseHandle(err);
  if (stdoutMode == Stdout::Captured) run.out = fixture::readFile(outPath);
  run.err = fixture::readFile(errPath);
  DeleteFileA(outPath.c_str());
  DeleteFileA(errPath.c_str());
  return run;
}
