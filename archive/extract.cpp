#include "archive/extract.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "archive/archive.h"
#include "archive/file.h"
#include "archive/layout.h"
#include "archive/names.h"

namespace {

// Opens the archive for reading under a shared lock; false after saying why
// it cannot be read.
bool openForReading(QXBFunctionArchive& archive, Console& console) {
  if (archive.state == QXBFunctionArchive::State::Loaded) return true;
  console.error(archive.archivePath + ": " + archive.loadError.message);
  return false;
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
  void extract(const fileInfo& record, const std::string& name, const std::string& target);
  // Opens the folder that holds name's file below the target folder, one
  // component at a time; *leaf is the file's own name.
  Status folderOf(const std::string& name, const Folder** folder, std::string* leaf);
  bool sameData(const Extent& a, const Extent& b, bool* same);
  void error(const std::string& text) {
    console_.error(text);
    failed_ = true;
  }

  QXBFunctionArchive& archive_;
  std::string folder_;
  Console& console_;
  Folder root_;
  // The folder of the last entry written, which the next one often shares.
  std::string lastFolderName_;
  Folder lastFolder_;
  std::unordered_map<std::string, Extent> written_;
  std::vector<uint8_t> buffer_;
  int64_t length_ = 0;
  long temporaries_ = 0;
  bool failed_ = false;
};

void Extraction::run() {
  Status s = archive_.eof(&length_);
  if (!s.ok) return error(s.message);
  s = root_.openOrCreate(folder_);
  if (!s.ok) return error(s.message + "; nothing extracted");
  for (const fileInfo& record : archive_.entries) {
    std::string name = record.dirName + record.fileName;
    if (!isSafeName(name)) {
      console_.warning(unsafeNameWarning(name));
      continue;
    }
    std::string target = folder_ + "/" + name;
    console_.line("extracting " + escapeName(folder_, false) + "/" + escapeName(name, false));
    extract(record, name, target);
  }
}

Status Extraction::folderOf(const std::string& name, const Folder** folder, std::string* leaf) {
  size_t cut = name.size();
  while (cut > 0 && !isPathSeparator(name[cut - 1])) --cut;
  *leaf = name.substr(cut);
  std::string folderName = name.substr(0, cut);
  *folder = &root_;
  if (folderName.empty()) return Status::Ok();
  if (folderName == lastFolderName_) {
    *folder = &lastFolder_;
    return Status::Ok();
  }
  lastFolderName_.clear();
  Folder current;
  const Folder* parent = &root_;
  for (size_t start = 0; start < folderName.size();) {
    size_t end = start;
    while (end < folderName.size() && !isPathSeparator(folderName[end])) ++end;
    std::string component = folderName.substr(start, end - start);
    start = end + 1;
    if (component.empty() || component == ".") continue;  // "a//b" and "a/./b" stay in a
    Folder child;
    Status s = parent->openChild(component, &child);
    if (!s.ok) {
      return Status::Error("cannot use the folder " + folder_ + "/" +
                           escapeName(folderName.substr(0, end), true) + ": " + s.message);
    }
    current = std::move(child);
    parent = &current;
  }
  if (parent == &root_) return Status::Ok();
  lastFolder_ = std::move(current);
  lastFolderName_ = folderName;
  *folder = &lastFolder_;
  return Status::Ok();
}

void Extraction::extract(const fileInfo& record, const std::string& name, const std::string& target) {
  // The folder is the user's own name: only the entry's part is escaped.
  const std::string shown = folder_ + "/" + escapeName(name, true);
  Extent extent{archive_.dataPosition(record), static_cast<int64_t>(record.size)};
  if (extent.position + extent.size > length_) {
    return error(shown + ": its data (" + std::to_string(extent.size) + " bytes at byte " +
                 std::to_string(extent.position) + ") runs past the end of the archive (" +
                 std::to_string(length_) + " bytes); not written");
  }
  auto first = written_.find(target);
  if (first != written_.end()) {
    bool same = false;
    if (!sameData(first->second, extent, &same)) return;
    console_.warning(shown + ": an earlier entry has the same path and " +
                     (same ? "the same data" : "different data") + "; the first one is kept");
    return;
  }

  const Folder* folder = nullptr;
  std::string leaf;
  Status s = folderOf(name, &folder, &leaf);
  if (!s.ok) return error(s.message + "; " + shown + " not written");
  if (leaf.empty() || leaf == ".") return error(shown + ": the entry has no file name; not written");
  bool exists = false;
  s = folder->contains(leaf, &exists);
  if (!s.ok) return error(shown + ": " + s.message + "; not written");
  if (exists) return error(shown + ": a file is already there; it is left as it is");

  const std::string shownFolder =
      folder_ + "/" + escapeName(name.substr(0, name.size() - leaf.size()), true);
  File out;
  std::string temporary;
  for (;;) {
    temporary = ".unpack-" + std::to_string(processId()) + "-" + std::to_string(++temporaries_) +
                ".tmp";
    s = folder->createFile(temporary, &out, &exists);
    if (s.ok) break;
    if (!exists) {
      return error(shownFolder + temporary + ": " + s.message + "; " + shown + " not written");
    }
  }

  // The file takes its real name only once it is whole, so a killed run
  // leaves no partial file under a real name. It is not synced first: a
  // sync per file made extracting 20,000 entries twenty times slower.
  int64_t copied = 0;
  bool archiveFailed = false;
  s = copyBetween(archive_.archiveStream, extent.position, out, 0, extent.size, buffer_, &copied,
                  &archiveFailed);
  if (s.ok && copied < extent.size) {
    s = Status::Error("the archive ended at byte " + std::to_string(extent.position + copied));
    archiveFailed = true;
  }
  out.close();
  if (s.ok) s = folder->renameNoReplace(temporary, leaf, &exists);
  if (s.ok) {
    written_.emplace(target, extent);
    return;
  }
  Status removed = folder->remove(temporary);
  std::string left = removed.ok ? "" : "; its temporary file " + shownFolder + temporary +
                                           " is left behind (" + removed.message + ")";
  if (exists) return error(shown + ": a file is already there; it is left as it is" + left);
  error((archiveFailed ? archive_.archivePath : shown) + ": " + s.message + "; " + shown +
        " not written" + left);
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
  std::string sourcePath;
  for (const fileInfo& record : archive.entries) {
    std::string name = record.dirName + record.fileName;
    std::string line = escapeName(name, true) + "\t" + std::to_string(record.size) + "\t" +
                       std::to_string(archive.dataPosition(record));
    // Exactly when repack would print its "adding " line for this entry.
    Status status;
    if (findReplacement(name, &sourcePath, &status) == Lookup::Found) line += "\treplaced";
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
