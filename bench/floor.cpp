// The floor a run is measured against: append the files named in a list to
// the archive with a 1 MiB buffer, pad each to 16 bytes, fdatasync once.
//   floor ARCHIVE LIST
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  int out = open(argv[1], O_WRONLY);
  if (out < 0) return 1;
  off_t pos = lseek(out, 0, SEEK_END);
  std::vector<char> buf(1 << 20);
  static const char zeros[16] = {};
  std::ifstream list(argv[2]);
  std::string path;
  while (std::getline(list, path)) {
    int in = open(path.c_str(), O_RDONLY);
    if (in < 0) return 1;
    ssize_t n;
    while ((n = read(in, buf.data(), buf.size())) > 0) {
      for (ssize_t done = 0; done < n;) {
        ssize_t w = pwrite(out, buf.data() + done, n - done, pos);
        if (w <= 0) return 1;
        done += w;
        pos += w;
      }
    }
    close(in);
    size_t pad = (16 - pos % 16) % 16;
    if (pad && pwrite(out, zeros, pad, pos) != static_cast<ssize_t>(pad)) return 1;
    pos += pad;
  }
  return fdatasync(out) == 0 ? 0 : 1;
}
