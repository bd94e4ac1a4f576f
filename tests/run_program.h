// Starts a built program in a folder and collects its exit status, stdout
// and stderr bytes.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

// Standard output is in text mode: Windows writes each line end as CR LF.
#ifdef _WIN32
inline const std::string kEol = "\r\n";
#else
inline const std::string kEol = "\n";
#endif

// A program's expected stdout: each line followed by the platform's line end.
inline std::string lines(std::initializer_list<std::string> texts) {
  std::string out;
  for (const std::string& t : texts) out += t + kEol;
  return out;
}

struct ProgramRun {
  int status = -1;  // exit status; -1 when it did not exit normally
  std::string out;
  std::string err;
};

enum class Stdout { Captured, Closed, BrokenPipe };

// Runs program with args (argv[1] on) in folder dir. With prefix, the
// command runs as prefix[0] prefix[1..] program args (a wrapper such as
// setpriv).
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& dir, Stdout stdoutMode = Stdout::Captured,
                      const std::vector<std::string>& prefix = {});

// Starts copies instances of program at once, as close together as the
// platform allows, and waits for them all.
std::vector<ProgramRun> runTogether(const std::string& program,
                                    const std::vector<std::string>& args, const std::string& dir,
                                    int copies);

// Starts program and kills it after millis milliseconds, wherever it stands
// (TerminateProcess on Windows, SIGKILL elsewhere), or lets it finish.
ProgramRun runAndKill(const std::string& program, const std::vector<std::string>& args,
                      const std::string& dir, int millis);
