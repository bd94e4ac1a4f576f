#include "archive/patch.h"

#include <cstdint>
#include <vector>

#include "archive/archive.h"
#include "archive/layout.h"
#include "archive/names.h"

namespace {

// An entry whose new data is in the archive and whose fields still hold
// their old values on disk.
struct Replacement {
  size_t entry;  // its position in the archive's entries
  uint32_t oldOffset, oldSize;
  uint32_t newOffset, newSize;
  std::string shownPath;  // its replacement's path, as errors show it
};

class Patch {
 public:
  Patch(Archive& archive, Console& console) : archive_(archive), console_(console) {}

  // Appends every replacement found under gameFiles/, in index order.
  void appendReplacements();
  // Points the entries at their new data, durably.
  void commit();

 private:
  void appendReplacement(size_t entry, const std::string& sourcePath);
  // Warns once, before the first append, about entries whose data lies
  // past the end of the archive: the new data lands where they point.
  void warnIfTruncated(int64_t length);
  // After a run that found no replacement: says why, where gameFiles/ is
  // missing or holds only files that no entry names.
  void explainNothingFound();
  void cutBack(int64_t length);

  Archive& archive_;
  Console& console_;
  std::vector<Replacement> replaced_;
  int64_t originalLength_ = -1;
  long found_ = 0;
};

void Patch::appendReplacements() {
  // One buffer for every entry's name and path: the scan allocates nothing
  // per entry.
  std::string name;
  std::string sourcePath;
  Status status;
  const std::vector<IndexEntry>& entries = archive_.entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    entries[i].nameInto(&name);
    switch (findReplacement(name, &sourcePath, &status)) {
      case Lookup::Absent:
        continue;
      case Lookup::UnsafeName:
        console_.warning(unsafeNameWarning(name));
        continue;
      case Lookup::DanglingLink:
        console_.warning(
            escapeName(sourcePath, true) +
            ": a symbolic link whose target is not there; the entry is left unchanged");
        continue;
      case Lookup::Failed:
        console_.error(escapeName(sourcePath, true) + ": " + status.message() +
                       "; the entry is left unchanged");
        continue;
      case Lookup::Found:
        break;
    }
    ++found_;
    console_.line("adding " + escapeName(sourcePath, false));
    appendReplacement(i, sourcePath);
  }
  if (found_ == 0) explainNothingFound();
}

void Patch::explainNothingFound() {
  const std::string folder(kGameFiles.substr(0, kGameFiles.size() - 1));
  long files = 0;
  bool isFolder = false;
  Status s = countFiles(folder, &isFolder, &files);
  if (!s.ok()) return console_.warning(s.message());
  if (!isFolder) {
    return console_.warning("there is no " + folder +
                            "/ folder in the working directory: nothing to add");
  }
  if (files == 0) return;  // emptied once its files were applied
  console_.warning(
      folder + "/ holds " + std::to_string(files) + (files == 1 ? " file" : " files") +
      ", but no entry of the archive's index names " + (files == 1 ? "it" : "any of them") +
      ": names must match the index exactly, case included (unpack --list shows them)");
}

void Patch::warnIfTruncated(int64_t length) {
  long past = 0;
  for (const IndexEntry& entry : archive_.entries()) {
    if (archive_.dataPosition(entry) + static_cast<int64_t>(entry.size) > length) ++past;
  }
  if (past == 0) return;
  console_.warning(archive_.path() + ": " + std::to_string(past) +
                   (past == 1 ? " entry points" : " entries point") +
                   " past the end of the archive (" + std::to_string(length) +
                   " bytes): it looks truncated, and new data will land where they point; the "
                   "game's own file check can restore it");
}

void Patch::appendReplacement(size_t entry, const std::string& sourcePath) {
  const std::string shown = escapeName(sourcePath, true);
  const std::string unchanged = "; the entry for " + shown + " is left unchanged";
  int64_t length = 0;
  Status s = archive_.length(&length);
  if (!s.ok()) return console_.error(s.message() + "; " + shown + " was not added");
  if (originalLength_ < 0) {
    originalLength_ = length;
    warnIfTruncated(length);
  }

  int64_t at = 0;
  s = archive_.appendPosition(length, &at);
  if (!s.ok()) return console_.error(s.message() + "; " + shown + " was not added");
  int64_t sectors = (at - archive_.dataStart()) / layout::kSectorSize;
  if (sectors >= layout::kFieldLimit) {
    return console_.error(archive_.path() +
                          ": too large to take another entry (its data area holds " +
                          std::to_string(sectors) + " sectors); " + shown + " was not added");
  }

  File source;
  s = source.openReplacement(sourcePath, shown);
  if (s.code() == Status::Code::NotRegular) {
    return console_.warning(shown + ": not a regular file; the entry is left unchanged");
  }
  bool same = false;
  if (s.ok()) s = archive_.isSameFile(source, &same);
  // A link to the archive would copy the growing archive into itself.
  if (s.ok() && same) {
    s = Status::IOError(shown + ": it is the archive " + archive_.path() +
                        " itself, under another name");
  }
  int64_t sourceSize = 0;
  if (s.ok()) s = source.size(&sourceSize);
  auto tooLarge = [&](int64_t n) {
    return Status::Error(Status::Code::TooLarge, shown + ": too large for an archive entry (" +
                                                     std::to_string(n) +
                                                     " bytes or more; the limit is " +
                                                     std::to_string(layout::kFieldLimit - 1) + ")");
  };
  if (s.ok() && sourceSize >= layout::kFieldLimit) s = tooLarge(sourceSize);
  if (!s.ok()) return console_.error(s.message() + unchanged);

  // Up to the limit and no further: a file that has grown to it since it
  // was measured is refused too.
  int64_t bytes = 0;
  s = archive_.appendReplacement(source, length, at, layout::kFieldLimit, &bytes);
  if (s.ok() && bytes >= layout::kFieldLimit) s = tooLarge(bytes);
  if (!s.ok()) {
    console_.error(s.message() + unchanged);
    return cutBack(length);
  }
  if (bytes == 0) return;  // an empty file: nothing was written

  const IndexEntry& e = archive_.entries()[entry];
  replaced_.push_back({entry, e.offset, e.size, static_cast<uint32_t>(sectors),
                       static_cast<uint32_t>(bytes), shown});
}

void Patch::cutBack(int64_t length) {
  Status s = archive_.cutBack(length);
  if (!s.ok()) {
    console_.error(s.message() + "; " + std::to_string(length) +
                   " bytes were to stay, the bytes after them are unused");
  }
}

// The commit, in the order that keeps every entry pointing at whole data:
//   1. all new data is appended (appendReplacements);
//   2. the archive is synced: the data is on stable storage before any
//      field points at it, so a crash or a power loss after this point can
//      only leave an entry at its old data or at its whole new data;
//   3. the fields are written in index order, 8 bytes each;
//   4. the archive is synced again, so that the run's result survives.
// If step 2 fails, no field is touched and the data is cut off again. If a
// field's write fails it may have landed in part: its old 8 bytes are
// written back, so the entry points at its old data, and no later field is
// written. The data stays: an earlier field may point at it.
void Patch::commit() {
  if (replaced_.empty()) return;

  Status s = archive_.sync();
  if (!s.ok()) {
    console_.error(s.message() + "; no entry was changed");
    cutBack(originalLength_);
    return;
  }

  for (size_t k = 0; k < replaced_.size(); ++k) {
    const Replacement& r = replaced_[k];
    int64_t indexPos = archive_.entries()[r.entry].indexPos;
    s = archive_.writeFields(indexPos, r.newOffset, r.newSize);
    if (s.ok()) continue;
    Status restored = archive_.writeFields(indexPos, r.oldOffset, r.oldSize);
    std::string self = restored.ok()
                           ? "it keeps its old fields"
                           : "its old fields could not be put back (" + restored.message() + ")";
    console_.error(s.message() + "; the entry for " + r.shownPath +
                   " could not be pointed at its new data: " + self + ", and the " +
                   std::to_string(replaced_.size() - k - 1) + " entries after it keep theirs");
    break;
  }

  s = archive_.sync();
  if (!s.ok()) console_.error(s.message() + "; the new entries may not survive a power loss");
}

}  // namespace

void patchArchive(const std::string& archivePath, Console& console) {
  Archive archive;
  Status s = archive.open(archivePath, File::Access::Write);
  if (!s.ok()) {
    console.line("Impossible d'ouvrir le fichier");
    console.error(s.message());
    console.usage();
  } else {
    s = archive.loadIndex();
    if (!s.ok()) console.error(s.message());
  }
  console.line("Add files");
  if (!s.ok()) return;

  Patch patch(archive, console);
  patch.appendReplacements();
  patch.commit();
  archive.close();
}
