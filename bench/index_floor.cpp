// The floor of loading an index: read the index bytes and walk its records,
// building each entry's path under gameFiles/; with --paths, also access()
// each path, as a scan that looks every entry up would.
//   index_floor ARCHIVE [--paths]
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2 && !(argc == 3 && std::string(argv[2]) == "--paths")) return 2;
  const bool paths = argc == 3;
  int fd = open(argv[1], O_RDONLY);
  if (fd < 0) return 1;
  std::vector<unsigned char> buf(1 << 16);
  std::vector<unsigned char> bytes;
  ssize_t n;
  // The index lies at the front; reading until it ends is enough.
  while ((n = read(fd, buf.data(), buf.size())) > 0) {
    bytes.insert(bytes.end(), buf.begin(), buf.begin() + n);
    if (bytes.size() > (64u << 20)) break;
  }
  size_t p = 0;
  while (p < bytes.size() && bytes[p] != 1) ++p;
  ++p;
  long found = 0;
  for (;;) {
    if (p + 1 > bytes.size()) return 1;
    size_t dl = bytes[p++];
    std::string dir(reinterpret_cast<char*>(&bytes[p]), dl);
    p += dl;
    size_t count = bytes[p++];
    if (count == 0) break;
    for (size_t i = 0; i < count; ++i) {
      size_t fl = bytes[p++];
      std::string path = "gameFiles/" + dir + std::string(reinterpret_cast<char*>(&bytes[p]), fl);
      p += fl + 8;
      if (paths ? access(path.c_str(), F_OK) == 0 : path.size() == 0) ++found;
    }
  }
  return found >= 0 ? 0 : 1;
}
