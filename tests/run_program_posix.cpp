/*
 * Runs a program through fork and exec, with its output sent to files in the run's folder. start()
 * launches the child and returns without waiting; finish() waits for it, reads the files back and
 * removes them, so each start needs one finish. runTogether() starts all its copies before it
 * waits for the first, which lets them overlap.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/fixture.h"
#include "tests/run_program.h"

namespace {

struct Started {
  pid_t pid = -1;
  std::string outPath;
  std::string errPath;
  Stdout stdoutMode = Stdout::Captured;
};

Started start(const std::string& program, const std::vector<std::string>& args,
              const std::string& dir, Stdout stdoutMode, const std::vector<std::string>& prefix,
              const std::string& tag) {
  std::string outPath = dir + "/.stdout" + tag;
  std::string errPath = dir + "/.stderr" + tag;
  int pipeFds[2] = {-1, -1};
  if (stdoutMode == Stdout::BrokenPipe && pipe(pipeFds) != 0) std::abort();

  std::vector<std::string> words = prefix;
  words.push_back(program);
  words.insert(words.end(), args.begin(), args.end());
  // The pointers lead into the strings of words, so they are taken only once words is complete: a
  // later push_back could move the strings.
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, 2);
    if (stdoutMode == Stdout::Captured) {
      int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
    } else if (stdoutMode == Stdout::Closed) {
      close(1);
    } else {
      close(pipeFds[0]);  // nobody will read
      dup2(pipeFds[1], 1);
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  // While the parent held a read end open, the child's writes would not fail, and the pipe would
  // not be broken.
  if (pipeFds[0] >= 0) {
    close(pipeFds[0]);
    close(pipeFds[1]);
  }
  return {pid, outPath, errPath, stdoutMode};
}

ProgramRun finish(const Started& started) {
  const auto& [pid, outPath, errPath, stdoutMode] = started;
  ProgramRun run;
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  // A child ended by a signal gives -1. 127 can mean that exec failed, 126 that dir could not be
  // entered.
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  if (stdoutMode == Stdout::Captured) run.out = fixture::readFile(outPath);
  run.err = fixture::readFile(errPath);
  unlink(outPath.c_str());
  unlink(errPath.c_str());
  return run;
}

}  // namespace

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& dir, Stdout stdoutMode,
                      const std::vector<std::string>& prefix) {
  return finish(start(program, args, dir, stdoutMode, prefix, ""));
}

std::vector<ProgramRun> runTogether(const std::string& program,
                                    const std::vector<std::string>& args, const std::string& dir,
                                    int copies) {
  std::vector<Started> started;
  for (int i = 0; i < copies; ++i) {
    // The index keeps the copies' files apart: .stdout0, .stdout1 and so on.
    started.push_back(start(program, args, dir, Stdout::Captured, {}, std::to_string(i)));
  }
  std::vector<ProgramRun> runs;
  for (const Started& s : started) runs.push_back(finish(s));
  return runs;
}

ProgramRun runAndKill(const std::string& program, const std::vector<std::string>& args,
                      const std::string& dir, int millis) {
  Started started = start(program, args, dir, Stdout::Captured, {}, "");
  usleep(static_cast<useconds_t>(millis) * 1000);
  // A child that has already exited keeps its pid until finish() waits for it, so the signal
  // cannot reach another process, and its own exit status is still reported.
  kill(started.pid, SIGKILL);
  return finish(started);
}
