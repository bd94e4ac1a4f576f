#include "archive/extract.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "archive/archive.h"
#include "archive/file.h"
#include "archive/layout.h"
#include "archive/names.h"

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace {

// Opens the archive for reading under a shared lock; false after saying why
// it cannot be read.
bool openForReading(QXBFunctionArchive& archive, Console& console) {
  if (archive.state == QXBFunctionArchive::State::Loaded) return true;
  console.error(archive.archivePath + ": " + archive.loadError.message);
  return false;
}

int64_t dataPosition(const QXBFunctionArchive& archive, const fileInfo& record) {
  return archive.dataStart + layout::kSectorSize * static_cast<int64_t>(record.offset);
}

// The folder part of path: everything before its last separator.
std::string parentOf(const std::string& path) {
#ifdef _WIN32
  size_t cut = path.find_last_of("/\\");
#else
  size_t cut = path.rfind('/');
#endif
  return cut == std::string::npos ? "." : path.substr(0, cut);
}

struct Extent {
  int64_t position;
  int64_t size;
};

class Extraction {
 public:
  Extraction(QXBFunctionArchive& archive, std::string folder, Console& console)
      : archive_(archive), folder_(std::move(folder)), console_(console) {}

  void run();
  bool failed() const { return failed_; }

 private:
  void extract(const fileInfo& record, const std::string& target);
  bool sameData(const Extent& a, const Extent& b, bool* same);
  void error(const std::string& text) {
    console_.error(text);
    failed_ = true;
  }

  QXBFunctionArchive& archive_;
  std::string folder_;
  Console& console_;
  std::unordered_map<std::string, Extent> written_;
  std::vector<uint8_t> buffer_;
  int64_t length_ = 0;
  long temporaries_ = 0;
  bool failed_ = false;
};

void Extraction::run() {
  Status s = archive_.eof(&length_);
  if (!s.ok) return error(s.message);
  for (const fileInfo& record : archive_.entries) {
    std::string name = record.dirName + record.fileName;
    if (!isSafeName(name)) {
      console_.warning(unsafeNameWarning(name));
      continue;
    }
    std::string target = folder_ + "/" + name;
    console_.line("extracting " + target);
    extract(record, target);
  }
}

void Extraction::extract(const fileInfo& record, const std::string& target) {
  Extent extent{dataPosition(archive_, record), static_cast<int64_t>(record.size)};
  if (extent.position + extent.size > length_) {
    return error(target + ": its data (" + std::to_string(extent.size) + " bytes at byte " +
                 std::to_string(extent.position) + ") runs past the end of the archive (" +
                 std::to_string(length_) + " bytes); not written");
  }
  auto first = written_.find(target);
  if (first != written_.end()) {
    bool same = false;
    if (!sameData(first->second, extent, &same)) return;
    console_.warning(target + ": an earlier entry has the same path and " +
                     (same ? "the same data" : "different data") +
                     "; the first one is kept");
    return;
  }
  if (pathExists(target)) return error(target + ": a file is already there; it is left as it is");

  std::string folder = parentOf(target);
  Status s = makeDirectories(folder);
  if (!s.ok) return error(s.message + "; " + target + " not written");

  File out;
  std::string temporary;
  for (;;) {
    temporary = folder + "/.unpack-" + std::to_string(getpid()) + "-" +
                std::to_string(++temporaries_) + ".tmp";
    bool exists = false;
    s = out.createNew(temporary, &exists);
    if (s.ok) break;
    if (!exists) return error(temporary + ": " + s.message + "; " + target + " not written");
  }

  int64_t copied = 0;
  bool archiveFailed = false;
  s = copyBetween(archive_.archiveStream, extent.position, out, 0, extent.size, buffer_, &copied,
                  &archiveFailed);
  out.close();
  if (s.ok && copied < extent.size) {
    s = Status::Error("the archive ended at byte " + std::to_string(extent.position + copied));
    archiveFailed = true;
  }
  if (!s.ok) {
    removeFile(temporary);
    return error((archiveFailed ? archive_.archivePath : target) + ": " + s.message + "; " + target +
                 " not written");
  }
  bool exists = false;
  s = renameNoReplace(temporary, target, &exists);
  if (!s.ok) {
    removeFile(temporary);
    if (exists) return error(target + ": a file is already there; it is left as it is");
    return error(target + ": " + s.message + "; not written");
  }
  written_.emplace(target, extent);
}

bool Extraction::sameData(const Extent& a, const Extent& b, bool* same) {
  *same = a.size == b.size;
  if (!*same || a.position == b.position) return true;
  std::vector<uint8_t> other(64 * 1024);
  if (buffer_.size() < other.size()) buffer_.resize(other.size());
  for (int64_t done = 0; done < a.size;) {
    size_t want = static_cast<size_t>(std::min<int64_t>(other.size(), a.size - done));
    size_t gotA = 0, gotB = 0;
    Status s = archive_.archiveStream.readAt(a.position + done, buffer_.data(), want, &gotA);
    if (s.ok) s = archive_.archiveStream.readAt(b.position + done, other.data(), want, &gotB);
    if (!s.ok) {
      error(archive_.archivePath + ": " + s.message);
      return false;
    }
    if (gotA != want || gotB != want || !std::equal(other.begin(), other.begin() + want, buffer_.begin())) {
      *same = false;
      return true;
    }
    done += static_cast<int64_t>(want);
  }
  return true;
}

}  // namespace

int listArchive(const std::string& archivePath, Console& console) {
  QXBFunctionArchive archive(archivePath, File::Access::Read);
  bool failed = !openForReading(archive, console);
  for (const fileInfo& record : archive.entries) {
    std::string name = record.dirName + record.fileName;
    std::string line = escapeName(name, true) + "\t" + std::to_string(record.size) + "\t" +
                       std::to_string(dataPosition(archive, record));
    // Exactly when repack would print its "adding " line for this entry.
    if (isSafeName(name) && pathExists(sourcePathFor(name))) line += "\treplaced";
    console.line(line);
  }
  return console.exitStatus(failed);
}

int extractArchive(const std::string& archivePath, const std::string& folder, Console& console) {
  QXBFunctionArchive archive(archivePath, File::Access::Read);
  if (!openForReading(archive, console)) return 1;
  Extraction extraction(archive, folder, console);
  extraction.run();
  return console.exitStatus(extraction.failed());
}
