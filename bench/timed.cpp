// Runs a command and prints the seconds from its start to its end, as the
// system clock of the machine counts them: the benchmark's timer. Timing
// through the shell (a subshell forked for each command, another for the
// clock's reading) added about 2 ms to each run here, a tenth of a rerun.
//   timed COMMAND [ARGUMENT]...    (its output goes to /dev/null)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <cstdio>

extern char** environ;

namespace {

double seconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: timed COMMAND [ARGUMENT]...\n");
    return 2;
  }
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
  const double start = seconds();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[1], &files, nullptr, argv + 1, environ) != 0) {
    std::fprintf(stderr, "timed: cannot run %s\n", argv[1]);
    return 1;
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return 1;
  const double end = seconds();
  std::printf("%.6f\n", end - start);
  return 0;
}
