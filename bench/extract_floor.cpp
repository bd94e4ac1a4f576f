// The floors an extraction is measured against, on one thread: create each
// file named in a list below a folder (its folders made first, once each)
// and write it SIZE bytes read from the archive, one after another through
// one buffer. With "renamed", each is written under a temporary name in its
// folder and renamed once closed (what never leaving a partial file under a
// real name costs); with "direct", it is created under its real name.
//   extract_floor ARCHIVE LIST FOLDER SIZE renamed|direct
// LIST holds one path a line (bench/run.sh gives it the workload's
// files.txt); its first component (gameFiles/) is dropped.
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

#ifdef _WIN32
std::wstring wide(const std::string& s) {
  std::wstring w(s.size(), L'\0');
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(),
                                    static_cast<int>(w.size()));
  w.resize(static_cast<size_t>(n));
  return w;
}

struct Source {
  HANDLE h = INVALID_HANDLE_VALUE;
  bool open(const char* path) {
    h = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    return h != INVALID_HANDLE_VALUE;
  }
  bool read(char* buf, size_t len, int64_t pos) {
    OVERLAPPED o{};
    o.Offset = static_cast<DWORD>(pos);
    o.OffsetHigh = static_cast<DWORD>(pos >> 32);
    DWORD n = 0;
    return ReadFile(h, buf, static_cast<DWORD>(len), &n, &o) && n == len;
  }
};

bool makeFolder(const std::string& path) {
  return CreateDirectoryW(wide(path).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

bool writeFile(const std::string& path, const char* data, size_t len) {
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD n = 0;
  const bool ok = WriteFile(h, data, static_cast<DWORD>(len), &n, nullptr) && n == len;
  return CloseHandle(h) && ok;
}

bool renameNew(const std::string& from, const std::string& to) {
  return MoveFileExW(wide(from).c_str(), wide(to).c_str(), 0);
}
#else
struct Source {
  int fd = -1;
  bool open(const char* path) { return (fd = ::open(path, O_RDONLY)) >= 0; }
  bool read(char* buf, size_t len, int64_t pos) {
    return pread(fd, buf, len, static_cast<off_t>(pos)) == static_cast<ssize_t>(len);
  }
};

bool makeFolder(const std::string& path) { return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST; }

bool writeFile(const std::string& path, const char* data, size_t len) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) return false;
  const bool ok = write(fd, data, len) == static_cast<ssize_t>(len);
  return close(fd) == 0 && ok;
}

bool renameNew(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: extract_floor ARCHIVE LIST FOLDER SIZE renamed|direct\n");
    return 2;
  }
  Source archive;
  if (!archive.open(argv[1])) return 1;
  const std::string folder = argv[3];
  const size_t size = std::strtoul(argv[4], nullptr, 10);
  const bool renamed = std::strcmp(argv[5], "renamed") == 0;
  std::vector<char> buf(size);
  std::ifstream list(argv[2]);
  std::set<std::string> made;
  if (!makeFolder(folder)) return 1;
  std::string line;
  int64_t pos = 0;
  for (long n = 0; std::getline(list, line); ++n) {
    const std::string name = line.substr(line.find('/') + 1);
    const size_t cut = name.rfind('/');
    const std::string dir = cut == std::string::npos ? folder : folder + "/" + name.substr(0, cut);
    if (made.insert(dir).second && !makeFolder(dir)) return 1;
    if (!archive.read(buf.data(), size, pos)) pos = 0;  // round again from the start
    pos += static_cast<int64_t>(size);
    const std::string real = folder + "/" + name;
    if (!renamed) {
      if (!writeFile(real, buf.data(), size)) return 1;
      continue;
    }
    const std::string temporary = dir + "/.floor-" + std::to_string(n) + ".tmp";
    if (!writeFile(temporary, buf.data(), size) || !renameNew(temporary, real)) return 1;
  }
  return 0;
}
