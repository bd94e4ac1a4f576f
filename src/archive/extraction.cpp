#include "archive/extraction.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "archive/file.h"
#include "archive/folder.h"
#include "archive/names.h"
#include "archive/paths.h"
#include "archive/process.h"

namespace {

// name inside the folder as messages show it: one separator between
// them, whether or not the folder's name ends in one.
std::string under(const std::string& folder, const std::string& name) {
  if (!folder.empty() && isPathSeparator(folder.back())) return folder + name;
  return folder + "/" + name;
}

// An entry's file, shown, not written, said why.
std::string notWritten(const std::string& shown, const Status& why) {
  return withOutcome(why.message(), shown, "not written", shown + " not written");
}

// An entry's file, shown, not written over a file that is there.
std::string alreadyThereText(const std::string& shown) {
  return shown + ": a file is already there; it is left as it is";
}

// Temporary files carry a marker no user would choose and the id of the
// process writing them: a run removes only those whose writer is gone, so
// never a user's file and never one that another running unpack writes.
constexpr std::string_view kTemporaryPrefix = ".unpack-tmp-c5f1e0-";
constexpr std::string_view kTemporarySuffix = ".tmp";

std::string temporaryName(long pid, long n) {
  return std::string(kTemporaryPrefix) + std::to_string(pid) + "-" + std::to_string(n) +
         std::string(kTemporarySuffix);
}

// Whether name is a temporary file of a run that is no longer running:
// the prefix, a process id, '-', a count, the suffix, nothing else.
bool isLeftover(const std::string& name) {
  if (name.size() <= kTemporaryPrefix.size() + kTemporarySuffix.size() ||
      name.compare(0, kTemporaryPrefix.size(), kTemporaryPrefix) != 0 ||
      name.compare(name.size() - kTemporarySuffix.size(), kTemporarySuffix.size(),
                   kTemporarySuffix) != 0) {
    return false;
  }
  const std::string middle = name.substr(
      kTemporaryPrefix.size(), name.size() - kTemporaryPrefix.size() - kTemporarySuffix.size());
  const size_t dash = middle.find('-');
  auto digits = [](const std::string& t) {
    return !t.empty() && t.size() <= 18 &&
           std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (dash == std::string::npos || !digits(middle.substr(0, dash)) ||
      !digits(middle.substr(dash + 1))) {
    return false;
  }
  return !processRunning(std::stol(middle.substr(0, dash)));
}

struct Extent {
  int64_t position;
  int64_t size;
};

class Extraction {
 public:
  // originals, where given, are fields to extract instead of the entries'
  // own, by position.
  Extraction(Archive& archive, std::string folder, Selection& selection, Console& console,
             const ByPosition<EntryFields>* originals = nullptr)
      : archive_(archive),
        folder_(std::move(folder)),
        selection_(selection),
        console_(console),
        originals_(originals) {}

  // Takes the entries at these positions only (before any selection).
  void only(const std::set<int64_t>* positions) { only_ = positions; }
  // Begins the summary line with the program's name.
  void summaryBy(std::string program) { program_ = std::move(program); }
  void run();
  long failed() const { return failed_; }

 private:
  // What was written, by the path's pathKey: on Windows names that differ
  // in case only are one file. The name is the first entry's.
  struct Written {
    std::string name;
    Extent extent;
  };
  // One entry as it is written: its name, its file as messages show it,
  // its path's pathKey, where its data lies, and the folder that holds its
  // file (once it is open) with the file's own name there.
  struct Target {
    const IndexEntry& entry;
    const std::string& name;
    std::string shown;
    std::string key;
    Extent extent;
    const Folder* folder = nullptr;
    std::string leaf;
  };

  // Writes the entry to its file: *written when it is there, written now
  // or found whole. A failure says why it is not.
  Status extract(const IndexEntry& entry, const std::string& name, bool* written);
  // An entry whose path an earlier one was written at: the first is kept.
  Status samePathAgain(const Target& target, const Written& first);
  // A file is at the target's path: done where it is the entry's bytes,
  // else kept.
  Status judgeThere(const Target& target, bool* written);
  // Writes the entry through a temporary file that takes its real name
  // once it is whole.
  Status writeNew(const Target& target, bool* written);
  // Opens the folder that holds name's file below the target folder, one
  // component at a time; *leaf is the file's own name.
  Status folderOf(const std::string& name, const Folder** folder, std::string* leaf);
  // Whether the data of a and b are the same bytes.
  Status sameData(const Extent& a, const Extent& b, bool* same);

  // An entry not written, said why.
  static Status fail(const std::string& text) { return Status::IOError(text); }
  // Temporary files that a killed run left in a folder this run writes go,
  // the first time it opens it.
  void cleanUp(const Folder& folder, const std::string& folderName);

  Archive& archive_;
  std::string folder_;
  Selection& selection_;
  Console& console_;
  const ByPosition<EntryFields>* originals_;
  const std::set<int64_t>* only_ = nullptr;
  std::string program_ = "unpack";
  Folder root_;
  std::unordered_set<std::string> cleaned_;  // folders rid of leftovers
  long extracted_ = 0, alreadyThere_ = 0, kept_ = 0, failed_ = 0;
  bool stopped_ = false;  // the folder cannot be written into
  // The folder of the last entry written, which the next one often shares.
  std::string lastFolderName_;
  Folder lastFolder_;
  std::unordered_map<std::string, Written> written_;
  int64_t length_ = 0;
  long temporaries_ = 0;
};

void Extraction::run() {
  Status s = archive_.length(&length_);
  if (s.ok()) s = root_.openOrCreate(archive_.fileSystem(), folder_);
  if (!s.ok()) {
    ++failed_;
    return console_.error(s.message() + "; nothing extracted");
  }
  cleanUp(root_, "");
  for (IndexEntry entry : archive_.entries()) {
    std::string name(archive_.nameOf(entry));
    if (only_ != nullptr && only_->count(entry.indexPos) == 0) continue;
    if (!selection_.takes(name)) continue;
    if (const std::string warning = unwritableNameWarning(name); !warning.empty()) {
      console_.warning(warning);
      continue;
    }
    if (originals_ != nullptr) {
      auto original = originals_->find(entry.indexPos);
      if (original != originals_->end()) {
        entry.offset = original->second.offset;
        entry.size = original->second.size;
      }
    }
    // Said once the file is there, so that no line names a file that then
    // failed.
    bool written = false;
    s = extract(entry, name, &written);
    if (!s.ok()) {
      console_.error(s.message());
      ++failed_;
    } else if (written) {
      console_.line("extracting " + under(folder_, shownName(name, false)));
    }
    if (stopped_) break;
  }
  if (program_.empty()) return;  // the caller sums up
  console_.note(program_ + ": " + std::to_string(extracted_) + " extracted, " +
                std::to_string(alreadyThere_) + " already there, " + std::to_string(kept_) +
                " kept, " + std::to_string(failed_) + " failed");
}

void Extraction::cleanUp(const Folder& folder, const std::string& folderName) {
  if (!cleaned_.insert(folderName).second) return;
  long removed = 0;
  Status s = folder.removeLeftovers(isLeftover, &removed);
  if (!s.ok()) console_.warning(s.message());
  if (removed > 0) {
    console_.warning(folder.name() + ": removed " + std::to_string(removed) + " temporary file" +
                     (removed == 1 ? "" : "s") + " of a run that was cut short");
  }
}

Status Extraction::folderOf(const std::string& name, const Folder** folder, std::string* leaf) {
  const size_t cut = lastComponentStart(name);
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
    const size_t end = separatorAfter(folderName, start);
    std::string component = folderName.substr(start, end - start);
    start = end + 1;
    if (component.empty() || component == ".") continue;  // "a//b" and "a/./b" stay in a
    Folder child;
    Status s = parent->openChild(
        component, under(folder_, shownName(folderName.substr(0, end), true)), &child);
    if (!s.ok()) return s;
    cleanUp(child, folderName.substr(0, end));
    current = std::move(child);
    parent = &current;
  }
  if (parent == &root_) return Status::Ok();
  lastFolder_ = std::move(current);
  lastFolderName_ = folderName;
  *folder = &lastFolder_;
  return Status::Ok();
}

Status Extraction::extract(const IndexEntry& entry, const std::string& name, bool* written) {
  // The folder is the user's own name: only the entry's part is escaped.
  Target t{.entry = entry,
           .name = name,
           .shown = under(folder_, shownName(name, true)),
           .key = pathKey(nameAsText(name)),
           .extent = {archive_.dataPosition(entry), static_cast<int64_t>(entry.size)},
           .folder = nullptr,
           .leaf = {}};
  if (t.extent.position + t.extent.size > length_) {
    return fail(t.shown + ": its data (" + std::to_string(t.extent.size) + " bytes at byte " +
                std::to_string(t.extent.position) + ") runs past the end of the archive (" +
                std::to_string(length_) + " bytes); not written");
  }
  auto first = written_.find(t.key);
  if (first != written_.end()) return samePathAgain(t, first->second);

  // Folders and files are made by the name as the file system spells it.
  Status s = folderOf(nameAsText(name), &t.folder, &t.leaf);
  if (!s.ok()) return fail(notWritten(t.shown, s));
  if (t.leaf.empty() || t.leaf == ".") {
    return fail(t.shown + ": the entry has no file name; not written");
  }
  bool exists = false;
  s = t.folder->contains(t.leaf, &exists);
  if (!s.ok()) return fail(notWritten(t.shown, s));
  return exists ? judgeThere(t, written) : writeNew(t, written);
}

Status Extraction::samePathAgain(const Target& t, const Written& first) {
  bool same = false;
  Status s = sameData(first.extent, t.extent, &same);
  if (!s.ok()) return fail(s.message());
  const std::string earlier = first.name == t.name
                                  ? "an earlier entry has the same path"
                                  : "an earlier entry, " + shownName(first.name, true) +
                                        ", has the same path here (" +
                                        whyOneFile(first.name, t.name) + ")";
  console_.warning(t.shown + ": " + earlier + " and " +
                   (same ? "the same data" : "different data") + "; the first one is kept");
  return Status::Ok();
}

Status Extraction::judgeThere(const Target& t, bool* written) {
  // A rerun finishes what an earlier one began: a file that is exactly
  // the entry's bytes is done.
  File there;
  bool same = false;
  Status s = t.folder->openFile(t.leaf, &there);
  // A folder, a link or a device there is not ours to read.
  if (s.code() == Status::Code::NotRegular) return fail(alreadyThereText(t.shown));
  int64_t size = 0;
  if (s.ok()) s = there.size(&size);
  if (s.ok()) s = archive_.holdsSameBytes(t.entry, there, size, length_, &same);
  if (!s.ok()) return fail(notWritten(t.shown, s));
  if (!same) {
    // Most often the user's own edit of an earlier extraction: kept, and
    // not a failure.
    ++kept_;
    console_.warning(t.shown +
                     ": a file is already there and differs from the entry; it is kept (to "
                     "get the entry's data, extract into another folder: unpack ARCHIVE "
                     "FOLDER)");
    return Status::Ok();
  }
  ++alreadyThere_;
  written_.emplace(t.key, Written{t.name, t.extent});
  *written = true;
  return Status::Ok();
}

Status Extraction::writeNew(const Target& t, bool* written) {
  // A folder that takes no file (no right, a full disk, a read-only file
  // system) takes none of the entries after this one either.
  auto stop = [&](const Status& why) {
    stopped_ = true;
    return fail(notWritten(t.shown, why) + ", and the extraction stops: " + t.folder->name() +
                " cannot be written into");
  };

  File out;
  std::string temporary;
  Status s;
  do {
    temporary = temporaryName(processId(), ++temporaries_);
    s = t.folder->createFile(temporary, &out);
  } while (s.code() == Status::Code::AlreadyExists);
  if (s.code() == Status::Code::Denied || s.code() == Status::Code::NoSpace) return stop(s);
  if (!s.ok()) return fail(notWritten(t.shown, s));

  // The file takes its real name only once it is whole, so a killed run
  // leaves no partial file under a real name. It is not synced first: a
  // sync per file made extracting 20,000 entries twenty times slower.
  s = archive_.copyEntry(t.entry, out);
  out.close();
  if (s.ok()) s = t.folder->renameNoReplace(temporary, t.leaf);
  if (s.ok()) {
    written_.emplace(t.key, Written{t.name, t.extent});
    ++extracted_;
    *written = true;
    return Status::Ok();
  }
  Status removed = t.folder->remove(temporary);
  std::string left =
      removed.ok() ? "" : "; its temporary file is left behind (" + removed.message() + ")";
  if (s.code() == Status::Code::AlreadyExists) return fail(alreadyThereText(t.shown) + left);
  if (s.code() == Status::Code::NoSpace) return stop(s.followedBy(left));
  return fail(notWritten(t.shown, s) + left);
}

Status Extraction::sameData(const Extent& a, const Extent& b, bool* same) {
  *same = false;
  if (a.size != b.size) return Status::Ok();
  return archive_.sameData(a.position, b.position, a.size, same);
}

}  // namespace

void extractSelection(Archive& archive, const std::string& folder, Selection& selection,
                      Console& console, const ByPosition<EntryFields>* originals) {
  Extraction(archive, folder, selection, console, originals).run();
}

long extractEntries(Archive& archive, const std::string& folder, const std::set<int64_t>& positions,
                    Console& console, const std::string& program) {
  Selection all;
  Extraction extraction(archive, folder, all, console);
  extraction.only(&positions);
  extraction.summaryBy(program);
  extraction.run();
  return extraction.failed();
}
