// The floors a run is measured against: append the files named in a list to
// the archive through a page-aligned 1 MiB buffer (the fastest kind: on some
// kernels a read into a buffer that starts inside a page costs several
// times the kernel time), pad each to 16 bytes, fdatasync once;
// and with FIELDS, the safe floor, the least a crash-safe run can do:
// then also write each file's 8 bytes of fields at its position, and
// fdatasync again.
//   floor ARCHIVE LIST [FIELDS]
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) return 2;
  int out = open(argv[1], O_WRONLY);
  if (out < 0) return 1;
  off_t pos = lseek(out, 0, SEEK_END);
  alignas(4096) static char buf[1 << 20];
  static const char zeros[16] = {};
  std::ifstream list(argv[2]);
  std::string path;
  std::vector<std::pair<uint32_t, uint32_t>> appended;  // sector, size
  while (std::getline(list, path)) {
    int in = open(path.c_str(), O_RDONLY);
    if (in < 0) return 1;
    off_t start = pos;
    ssize_t n;
    while ((n = read(in, buf, sizeof buf)) > 0) {
      for (ssize_t done = 0; done < n;) {
        ssize_t w = pwrite(out, buf + done, n - done, pos);
        if (w <= 0) return 1;
        done += w;
        pos += w;
      }
    }
    close(in);
    appended.emplace_back(static_cast<uint32_t>(start / 16), static_cast<uint32_t>(pos - start));
    size_t pad = (16 - pos % 16) % 16;
    if (pad && pwrite(out, zeros, pad, pos) != static_cast<ssize_t>(pad)) return 1;
    pos += pad;
  }
  if (fdatasync(out) != 0) return 1;
  if (argc == 3) return 0;
  std::ifstream fields(argv[3]);
  long long at = 0;
  for (size_t i = 0; i < appended.size() && fields >> at; ++i) {
    unsigned char f[8];
    for (int k = 0; k < 4; ++k) {
      f[k] = static_cast<unsigned char>(appended[i].first >> (8 * k));
      f[4 + k] = static_cast<unsigned char>(appended[i].second >> (8 * k));
    }
    if (pwrite(out, f, 8, static_cast<off_t>(at)) != 8) return 1;
  }
  return fdatasync(out) == 0 ? 0 : 1;
}
