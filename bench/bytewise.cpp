// A byte-at-a-time stream copy of the same work, for comparison: each file
// read and appended one byte per call through file streams, padded to 16
// bytes; no sync.
//   bytewise ARCHIVE LIST
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::fstream archive(argv[1], std::ios::in | std::ios::out | std::ios::binary);
  if (!archive) return 1;
  std::ifstream list(argv[2]);
  std::string path;
  while (std::getline(list, path)) {
    std::ifstream in(path, std::ios::binary);
    archive.seekp(0, std::ios::end);
    char c;
    while (in.get(c)) archive.put(c);
    archive.seekp(0, std::ios::end);
    for (auto p = static_cast<long long>(archive.tellp()); p % 16 != 0; ++p) archive.put('\0');
  }
  return archive ? 0 : 1;
}
