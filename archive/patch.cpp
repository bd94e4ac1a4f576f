#include "archive/patch.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "archive/archive.h"
#include "archive/layout.h"
#include "archive/names.h"

namespace {

// An entry whose new data is in the archive and whose fields still hold
// their old values on disk.
struct Replacement {
  size_t index;
  uint32_t oldOffset;
  uint32_t oldSize;
  std::string shownPath;  // its replacement's path, as errors show it
};

class Patch {
 public:
  Patch(QXBFunctionArchive& archive, Console& console) : archive_(archive), console_(console) {}

  void scan();
  void commit();
  bool failed() const { return failed_; }

 private:
  void replaceEntry(size_t index, const std::string& sourcePath);
  // Warns once, before the first append, about entries whose data lies
  // past the end of the archive: the new data lands where they point.
  void warnIfTruncated(int64_t length);
  // After a run that found no replacement: says why, where gameFiles/ is
  // missing or holds only files that no entry names.
  void explainNothingFound();
  void cutBack(int64_t length);
  // Puts the old fields back into entries for replaced_[k] on.
  void revertFrom(size_t k);
  void error(const std::string& text) {
    console_.error(text);
    failed_ = true;
  }

  QXBFunctionArchive& archive_;
  Console& console_;
  std::vector<Replacement> replaced_;
  int64_t originalLength_ = -1;
  long found_ = 0;
  bool failed_ = false;
};

void Patch::scan() {
  // One buffer for every record's name and path: the scan allocates nothing
  // per entry.
  std::string name;
  std::string sourcePath;
  Status status;
  for (size_t i = 0; i < archive_.entries.size(); ++i) {
    const fileInfo& record = archive_.entries[i];
    name.assign(record.dirName);
    name += record.fileName;
    switch (findReplacement(name, &sourcePath, &status)) {
      case Lookup::Absent:
        continue;
      case Lookup::UnsafeName:
        console_.warning(unsafeNameWarning(name));
        continue;
      case Lookup::DanglingLink:
        console_.warning(escapeName(sourcePath, true) +
                         ": a symbolic link whose target is not there; the entry is left unchanged");
        continue;
      case Lookup::Failed:
        error(escapeName(sourcePath, true) + ": " + status.message +
              "; the entry is left unchanged");
        continue;
      case Lookup::Found:
        break;
    }
    ++found_;
    console_.line("adding " + escapeName(sourcePath, false));
    replaceEntry(i, sourcePath);
  }
  if (found_ == 0) explainNothingFound();
}

void Patch::explainNothingFound() {
  const std::string folder(kGameFiles.substr(0, kGameFiles.size() - 1));
  long files = 0;
  bool isFolder = false;
  Status s = countFiles(folder, &isFolder, &files);
  if (!s.ok) return console_.warning(folder + "/: " + s.message);
  if (!isFolder) {
    return console_.warning("there is no " + folder +
                            "/ folder in the working directory: nothing to add");
  }
  if (files == 0) return;  // emptied once its files were applied
  console_.warning(folder + "/ holds " + std::to_string(files) + (files == 1 ? " file" : " files") +
                   ", but no entry of the archive's index names " +
                   (files == 1 ? "it" : "any of them") +
                   ": names must match the index exactly, case included (unpack --list shows them)");
}

void Patch::warnIfTruncated(int64_t length) {
  long past = 0;
  for (const fileInfo& record : archive_.entries) {
    if (archive_.dataPosition(record) + static_cast<int64_t>(record.size) > length) ++past;
  }
  if (past == 0) return;
  console_.warning(archive_.archivePath + ": " + std::to_string(past) +
                   (past == 1 ? " entry points" : " entries point") +
                   " past the end of the archive (" + std::to_string(length) +
                   " bytes): it looks truncated, and new data will land where they point; the "
                   "game's own file check can restore it");
}

void Patch::replaceEntry(size_t index, const std::string& sourcePath) {
  const std::string shown = escapeName(sourcePath, true);
  int64_t length = 0;
  Status s = archive_.eof(&length);
  if (!s.ok) return error(s.message + "; " + shown + " was not added");
  if (originalLength_ < 0) {
    originalLength_ = length;
    warnIfTruncated(length);
  }

  int64_t at = 0;
  s = archive_.appendPosition(length, &at);
  if (!s.ok) return error(s.message + "; " + shown + " was not added");
  int64_t sectors = (at - archive_.dataStart) / layout::kSectorSize;
  if (sectors >= layout::kFieldLimit) {
    return error(archive_.archivePath + ": too large to take another entry (its data area holds " +
                 std::to_string(sectors) + " sectors); " + shown + " was not added");
  }

  CopyResult copy = archive_.writeFile(sourcePath, length, at);
  if (copy.outcome == CopyResult::NotRegular) {
    console_.warning(shown + ": not a regular file; the entry is left unchanged");
    return;
  }
  if (copy.outcome == CopyResult::Failed) {
    error(copy.message + "; the entry for " + shown + " is left unchanged");
    return cutBack(length);
  }
  if (copy.count == 0) return;  // an empty file: nothing was written

  s = archive_.fillSector(copy.end);
  if (!s.ok) {
    error(s.message + "; the entry for " + shown + " is left unchanged");
    return cutBack(length);
  }

  fileInfo& record = archive_.entries[index];
  replaced_.push_back({index, record.offset, record.size, shown});
  record.offset = static_cast<uint32_t>(sectors);
  record.size = static_cast<uint32_t>(copy.count);
}

void Patch::cutBack(int64_t length) {
  Status s = archive_.cutBack(length);
  if (!s.ok) {
    error(s.message + "; " + std::to_string(length) +
          " bytes were to stay, the bytes after them are unused");
  }
}

void Patch::revertFrom(size_t k) {
  for (size_t j = k; j < replaced_.size(); ++j) {
    archive_.entries[replaced_[j].index].offset = replaced_[j].oldOffset;
    archive_.entries[replaced_[j].index].size = replaced_[j].oldSize;
  }
}

void Patch::commit() {
  if (replaced_.empty()) return;

  // The new data must be on stable storage before any field points at it.
  Status s = archive_.sync();
  if (!s.ok) {
    error(s.message + "; no entry was changed");
    revertFrom(0);
    cutBack(originalLength_);
    return;
  }

  for (size_t k = 0; k < replaced_.size(); ++k) {
    const Replacement& r = replaced_[k];
    s = archive_.modifIndex(archive_.entries[r.index]);
    if (s.ok) continue;
    uint8_t old[layout::kFieldsSize];
    layout::encodeFixed32(old, r.oldOffset);
    layout::encodeFixed32(old + layout::kOffsetFieldSize, r.oldSize);
    Status restored = archive_.restoreFields(archive_.entries[r.index].indexPos, old);
    std::string self = restored.ok ? "it keeps its old fields"
                                   : "its old fields could not be put back (" + restored.message + ")";
    error(s.message + "; the entry for " + r.shownPath + " could not be pointed at its new data: " +
          self + ", and the " + std::to_string(replaced_.size() - k - 1) +
          " entries after it keep theirs");
    revertFrom(k);
    break;
  }

  s = archive_.sync();
  if (!s.ok) error(s.message + "; the new entries may not survive a power loss");
}

}  // namespace

int patchArchive(const std::string& archivePath, Console& console) {
  QXBFunctionArchive archive(archivePath);
  bool failed = false;
  switch (archive.state) {
    case QXBFunctionArchive::State::Loaded:
      break;
    case QXBFunctionArchive::State::CannotOpen:
    case QXBFunctionArchive::State::Busy:
      console.line("Impossible d'ouvrir le fichier");
      console.error(archivePath + ": " + archive.loadError.message);
      console.note(std::string("usage: repack [archive]   (default ") + kDefaultArchive +
                   "; replacement files are read from gameFiles/)");
      failed = true;
      break;
    case QXBFunctionArchive::State::Damaged:
      console.error(archivePath + ": " + archive.loadError.message);
      failed = true;
      break;
  }
  console.line("Add files");

  Patch patch(archive, console);
  patch.scan();
  patch.commit();
  archive.close();

  return console.exitStatus(failed || patch.failed());
}
