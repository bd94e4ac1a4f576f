// libFuzzer target: any byte string as an archive either loads into a sound
// list of entries or is refused as damaged; never a crash, a hang or a read
// past a buffer. The archive lives in a memory file, opened by its path as
// repack opens any archive.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "archive/archive.h"
#include "archive/names.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int fd = memfd_create("archive", 0);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (fd < 0 || ftruncate(fd, 0) != 0) std::abort();
  if (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();

  QXBFunctionArchive archive(path);
  const int64_t length = static_cast<int64_t>(size);
  switch (archive.state) {
    case QXBFunctionArchive::State::Loaded:
      if (archive.dataStart % 16 != 0 || archive.dataStart > length + 15) std::abort();
      for (const fileInfo& e : archive.entries) {
        // Each record's fields lie inside the index, before the data area.
        if (e.indexPos < 1 || e.indexPos + 8 > archive.dataStart || e.indexPos + 8 > length) {
          std::abort();
        }
        std::string name = e.dirName + e.fileName;
        if (isSafeName(name) && name.find('\0') != std::string::npos) std::abort();
        (void)escapeName(name, true);
      }
      break;
    case QXBFunctionArchive::State::Damaged:
      if (!archive.entries.empty() || archive.loadError.message.empty()) std::abort();
      break;
    default:
      std::abort();  // a memory file always opens
  }
  return 0;
}
