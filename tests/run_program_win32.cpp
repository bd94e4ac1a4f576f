/*
 * Runs a program as a child process and returns its exit status and what it wrote. Each run goes
 * through start, which launches the child with its standard handles redirected to files in the
 * working folder, and then finish, which waits, reads those files and deletes them. The process
 * handle passes from one to the other in Started, so each started run needs exactly one finish to
 * close it.
 */
#include <windows.h>

#include "archive/utf16_win32.h"
#include "tests/fixture.h"
#include "tests/run_program.h"

namespace {

// Quotes one argument the way the C run-time splits a command line.
std::string quote(const std::string& arg) {
  // An empty argument still needs quotes, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special only before a quote: one backslash and a quote become 1 * 2 + 1 = 3
    // backslashes and the quote. Before other characters the count is unchanged.
    if (c == '"') backslashes = backslashes * 2 + 1;
    out.append(backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  // Doubled so that the closing quote is not taken as escaped: "a b\" ends in two backslashes.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

HANDLE inheritableFile(const std::string& path) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

struct Started {
  // Stays null when the process could not be created; finish then skips the wait and leaves the
  // status at its default.
  HANDLE process = nullptr;
  std::string outPath;
  std::string errPath;
  Stdout stdoutMode = Stdout::Captured;
};

Started start(const std::string& program, const std::vector<std::string>& args,
              const std::string& dir, Stdout stdoutMode, const std::string& tag) {
  // The tag keeps copies that run at once in one folder from sharing output files.
  std::string outPath = dir + "\\.stdout" + tag;
  std::string errPath = dir + "\\.stderr" + tag;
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
    // Closed before the child starts, so that it cannot inherit a read end and its writes fail.
    CloseHandle(readEnd);  // nobody will read
  }
  HANDLE err = inheritableFile(errPath);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nullptr;
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  Started started{nullptr, outPath, errPath, stdoutMode};
  // The arguments are UTF-8 here, and reach the program as its wide command
  // line, as a double-click or a console would give them.
  std::wstring wideLine = wideOfUtf8(commandLine);
  std::wstring wideDir = wideOfUtf8(dir);
  if (CreateProcessW(nullptr, wideLine.data(), nullptr, nullptr, TRUE, 0, nullptr, wideDir.c_str(),
                     &si, &pi)) {
    CloseHandle(pi.hThread);
    started.process = pi.hProcess;
  }
  // The child holds its own inherited handles; these are only the parent's.
  if (out) CloseHandle(out);
  CloseHandle(err);
  return started;
}

ProgramRun finish(const Started& started) {
  const auto& [process, outPath, errPath, stdoutMode] = started;
  ProgramRun run;
  if (process) {
    // The exit code and the output are complete only once the process has ended.
    WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    run.status = static_cast<int>(code);
    CloseHandle(process);
  }
  if (stdoutMode == Stdout::Captured) run.out = fixture::readFile(outPath);
  run.err = fixture::readFile(errPath);
  DeleteFileA(outPath.c_str());
  DeleteFileA(errPath.c_str());
  return run;
}

}  // namespace

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& dir, Stdout stdoutMode,
                      const std::vector<std::string>& /*prefix*/) {
  return finish(start(program, args, dir, stdoutMode, ""));
}

std::vector<ProgramRun> runTogether(const std::string& program,
                                    const std::vector<std::string>& args, const std::string& dir,
                                    int copies) {
  std::vector<Started> started;
  // All copies are started before the first is waited for, so that they can overlap.
  for (int i = 0; i < copies; ++i) {
    started.push_back(start(program, args, dir, Stdout::Captured, std::to_string(i)));
  }
  std::vector<ProgramRun> runs;
  for (const Started& s : started) runs.push_back(finish(s));
  return runs;
}

ProgramRun runAndKill(const std::string& program, const std::vector<std::string>& args,
                      const std::string& dir, int millis) {
  Started started = start(program, args, dir, Stdout::Captured, "");
  // A child that ends within the time keeps its own exit code; otherwise finish reports 137.
  if (started.process && WaitForSingleObject(started.process, millis) == WAIT_TIMEOUT) {
    TerminateProcess(started.process, 137);
  }
  return finish(started);
}
