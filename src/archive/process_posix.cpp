// This process among the others on a POSIX system: its limit of open
// files, its id, and signal 0 to ask whether another runs.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <string>
#include <string_view>

#include "archive/file_posix.h"
#include "archive/process.h"

long openFileBudget() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  const rlim_t wanted = limit.rlim_max < 65536 ? limit.rlim_max : 65536;
  if (limit.rlim_cur < wanted) {
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = wanted;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) limit.rlim_cur = before;
  }
  // The archive, its journal, the standard streams, a folder or two, and
  // what a library may open.
  constexpr rlim_t kOwn = 64;
  return limit.rlim_cur > kOwn ? static_cast<long>(limit.rlim_cur - kOwn) : 0;
}

void makeRoomToOpen(size_t count) {
  // The table grows to hold the number asked for: the lowest free number
  // past the ones in use and count more, taken and given back.
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const int inUse = fcntl(0, F_DUPFD_CLOEXEC, 0);
  if (inUse < 0) return;
  close(inUse);
  const rlim_t wanted = static_cast<rlim_t>(inUse) + count;
  if (wanted >= limit.rlim_cur) return;
  const int fd = fcntl(0, F_DUPFD_CLOEXEC, static_cast<int>(wanted));
  if (fd >= 0) close(fd);
}

long processId() { return static_cast<long>(getpid()); }

Status runningProgramPath(std::string* path) {
  // readlink says nothing of the length: a path that fills the buffer may
  // have been cut, and is read again into one twice the size.
  path->assign(256, '\0');
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", path->data(), path->size());
    if (n < 0) {
      const int err = errno;
      path->clear();
      return posixError("/proc/self/exe: cannot read the link", err);
    }
    if (static_cast<size_t>(n) < path->size()) {
      path->resize(static_cast<size_t>(n));
      return Status::Ok();
    }
    path->resize(path->size() * 2);
  }
}

std::string fullPathIn(const std::string& folder, const std::string& relative) {
  if (folder.empty() || folder.back() == '/') return folder + relative;
  return folder + "/" + relative;
}

bool processRunning(long pid) {
  if (pid <= 0 || pid > INT32_MAX) return false;
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

Status workingFolder(std::string* path) {
  std::string buffer(256, '\0');
  for (;;) {
    if (getcwd(buffer.data(), buffer.size()) != nullptr) {
      buffer.resize(std::char_traits<char>::length(buffer.c_str()));
      *path = buffer;
      return Status::Ok();
    }
    const int err = errno;
    if (err != ERANGE) {
      path->clear();
      return posixError("the working folder: cannot tell it", err);
    }
    buffer.assign(buffer.size() * 2, '\0');
  }
}

Status changeWorkingFolder(const std::string& folder) {
  if (chdir(folder.c_str()) != 0) return posixError(folder + ": cannot work there", errno);
  return Status::Ok();
}

Status fullPathOf(const std::string& path, std::string* full) {
  if (!path.empty() && path[0] == '/') {
    *full = path;
    return Status::Ok();
  }
  std::string here;
  if (Status s = workingFolder(&here); !s.ok()) return s;
  std::string_view rest = path;
  while (rest.substr(0, 2) == "./") rest.remove_prefix(2);
  if (rest == ".") rest = {};
  *full = fullPathIn(here, std::string(rest));
  return Status::Ok();
}
