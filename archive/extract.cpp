/*
 * Lists an archive's entries or writes their data out as files. Both entry points load the index
 * through openForReading and then walk the entries in index order. For extraction, an Extraction
 * object carries the state from entry to entry: the open target folder, the last subfolder used
 * and the extents already written by name. A problem with one entry is reported and the next entry
 * is still tried.
 */
#include "archive/extract.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "archive/archive.h"
#include "archive/file.h"
#include "archive/history.h"
#include "archive/names.h"

namespace {

// Opens the archive for reading under a shared lock and loads its index;
// false after saying why it cannot be read.
bool openForReading(Archive& archive, const std::string& path, Console& console) {
  Status s = archive.open(path, File::Access::Read);
  if (s.ok()) s = archive.loadIndex();
  if (!s.ok()) {
    console.error(s.message());
    return false;
  }
  // An unfinished journal only earns a warning, and a check that itself fails is passed over: the
  // archive is read either way.
  Journal journal;
  JournalCheck check;
  if (checkJournal(archive, &journal, &check).ok() && check.state == JournalState::Unfinished) {
    console.warning(path + ": " + check.why + "; the next run of repack will finish it, and " +
                    "this shows what the archive holds now");
  }
  return true;
}

struct Extent {
  int64_t position;
  int64_t size;
};

class Extraction {
 public:
  Extraction(Archive& archive, std::string folder, Console& console)
      : archive_(archive), folder_(std::move(folder)), console_(console) {}

  void run();

 private:
  void extract(const IndexEntry& entry, const std::string& name);
  // Opens the folder that holds name's file below the target folder, one
  // component at a time; *leaf is the file's own name.
  Status folderOf(const std::string& name, const Folder** folder, std::string* leaf);
  // Whether the data of a and b are the same bytes.
  Status sameData(const Extent& a, const Extent& b, bool* same);

  Archive& archive_;
  std::string folder_;
  Console& console_;
  Folder root_;
  // The folder of the last entry written, which the next one often shares.
  std::string lastFolderName_;
  Folder lastFolder_;
  std::unordered_map<std::string, Extent> written_;  // by name
  int64_t length_ = 0;
  long temporaries_ = 0;
};

// The length is taken once, before any entry, as the bound for every extent. Failing here or at
// the target folder ends the run before anything is extracted.
void Extraction::run() {
  Status s = archive_.length(&length_);
  if (s.ok()) s = root_.openOrCreate(folder_);
  if (!s.ok()) return console_.error(s.message() + "; nothing extracted");
  for (const IndexEntry& entry : archive_.entries()) {
    std::string name = entry.name();
    if (!isSafeName(name)) {
      console_.warning(unsafeNameWarning(name));
      continue;
    }
    console_.line("extracting " + escapeName(folder_, false) + "/" + escapeName(name, false));
    extract(entry, name);
  }
}

// Splits name after its last separator: "a/b/c.txt" gives the folder "a/b/" and the leaf "c.txt".
// *folder points at a member, so it holds only until the next call.
Status Extraction::folderOf(const std::string& name, const Folder** folder, std::string* leaf) {
  size_t cut = name.size();
  while (cut > 0 && !isPathSeparator(name[cut - 1])) --cut;
  *leaf = name.substr(cut);
  std::string folderName = name.substr(0, cut);
  *folder = &root_;
  // Must come before the comparison below: an empty lastFolderName_ means nothing is remembered,
  // and an empty folderName would match it.
  if (folderName.empty()) return Status::Ok();
  if (folderName == lastFolderName_) {
    *folder = &lastFolder_;
    return Status::Ok();
  }
  // Forgotten before the walk, so that a walk that fails leaves no name standing for lastFolder_.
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
    // The child is opened before current is replaced, because parent may point at current.
    Status s = parent->openChild(
        component, folder_ + "/" + escapeName(folderName.substr(0, end), true), &child);
    if (!s.ok()) return s;
    current = std::move(child);
    parent = &current;
  }
  // Only empty or "." components, as in "./x": the file belongs in the root, where *folder already
  // points.
  if (parent == &root_) return Status::Ok();
  lastFolder_ = std::move(current);
  lastFolderName_ = folderName;
  *folder = &lastFolder_;
  return Status::Ok();
}

void Extraction::extract(const IndexEntry& entry, const std::string& name) {
  // The folder is the user's own name: only the entry's part is escaped.
  const std::string shown = folder_ + "/" + escapeName(name, true);
  Extent extent{archive_.dataPosition(entry), static_cast<int64_t>(entry.size)};
  // Data may end exactly at the end of the archive: 40 bytes at byte 160 fit a length of 200.
  if (extent.position + extent.size > length_) {
    return console_.error(shown + ": its data (" + std::to_string(extent.size) + " bytes at byte " +
                          std::to_string(extent.position) + ") runs past the end of the archive (" +
                          std::to_string(length_) + " bytes); not written");
  }
  // Looked up before the disk, so a repeated entry gets a warning rather than the error for a file
  // already there. Names are compared as spelled: "a//b" after "a/b" is not found here and meets
  // that error instead.
  auto first = written_.find(name);
  if (first != written_.end()) {
    bool same = false;
    Status s = sameData(first->second, extent, &same);
    if (!s.ok()) return console_.error(s.message());
    console_.warning(shown + ": an earlier entry has the same path and " +
                     (same ? "the same data" : "different data") + "; the first one is kept");
    return;
  }

  const std::string alreadyThere = shown + ": a file is already there; it is left as it is";
  const Folder* folder = nullptr;
  std::string leaf;
  Status s = folderOf(name, &folder, &leaf);
  if (!s.ok()) return console_.error(s.message() + "; " + shown + " not written");
  if (leaf.empty() || leaf == ".") {
    return console_.error(shown + ": the entry has no file name; not written");
  }
  bool exists = false;
  // Spares the copy when the name is taken. A file that appears after this check is still kept,
  // since renameNoReplace refuses to replace it.
  s = folder->contains(leaf, &exists);
  if (!s.ok()) return console_.error(s.message() + "; " + shown + " not written");
  if (exists) return console_.error(alreadyThere);

  File out;
  std::string temporary;
  // The number grows on each try, so a name left by another run is stepped over.
  do {
    temporary =
        ".unpack-" + std::to_string(processId()) + "-" + std::to_string(++temporaries_) + ".tmp";
    s = folder->createFile(temporary, &out);
  } while (s.code() == Status::Code::AlreadyExists);
  if (!s.ok()) return console_.error(s.message() + "; " + shown + " not written");

  // The file takes its real name only once it is whole, so a killed run
  // leaves no partial file under a real name. It is not synced first: a
  // sync per file made extracting 20,000 entries twenty times slower.
  s = archive_.copyEntry(entry, out);
  // Closed before the rename or removal, which an open handle can block on Windows.
  out.close();
  if (s.ok()) s = folder->renameNoReplace(temporary, leaf);
  if (s.ok()) {
    // Only files that got their real name are recorded, so a later entry with the same name is
    // tried in full when this one failed.
    written_.emplace(name, extent);
    return;
  }
  // Reached when the copy or the rename failed; s still holds that first failure, which is the one
  // reported.
  Status removed = folder->remove(temporary);
  std::string left =
      removed.ok() ? "" : "; its temporary file is left behind (" + removed.message() + ")";
  if (s.code() == Status::Code::AlreadyExists) return console_.error(alreadyThere + left);
  console_.error(s.message() + "; " + shown + " not written" + left);
}

Status Extraction::sameData(const Extent& a, const Extent& b, bool* same) {
  *same = a.size == b.size;
  // Extents of one size at one position are the same bytes, so no read is needed.
  if (!*same || a.position == b.position) return Status::Ok();
  std::vector<uint8_t> one(64 * 1024), other(64 * 1024);
  // Compares 64 KiB at a time: 150000 bytes take two full blocks and one of 18928. Empty extents
  // skip the loop and count as the same.
  for (int64_t done = 0; done < a.size;) {
    size_t want = static_cast<size_t>(std::min<int64_t>(one.size(), a.size - done));
    size_t gotA = 0, gotB = 0;
    Status s = archive_.read(a.position + done, one.data(), want, &gotA);
    if (s.ok()) s = archive_.read(b.position + done, other.data(), want, &gotB);
    if (!s.ok()) return s;
    // A short read counts as different data, not as an error.
    if (gotA != want || gotB != want ||
        !std::equal(one.begin(), one.begin() + want, other.begin())) {
      *same = false;
      return Status::Ok();
    }
    done += static_cast<int64_t>(want);
  }
  return Status::Ok();
}

}  // namespace

void listArchive(const std::string& archivePath, Console& console) {
  Archive archive;
  if (!openForReading(archive, archivePath, console)) return;
  std::string sourcePath;
  Status status;
  for (const IndexEntry& entry : archive.entries()) {
    std::string name = entry.name();
    std::string line = escapeName(name, true) + "\t" + std::to_string(entry.size) + "\t" +
                       std::to_string(archive.dataPosition(entry));
    // Exactly when repack would print its "adding " line for this entry.
    if (findReplacement(name, &sourcePath, &status) == Lookup::Found) line += "\treplaced";
    console.line(line);
  }
}

void extractArchive(const std::string& archivePath, const std::string& folder, Console& console) {
  Archive archive;
  if (!openForReading(archive, archivePath, console)) return;
  Extraction(archive, folder, console).run();
}
