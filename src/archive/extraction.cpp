#include "archive/extraction.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "archive/file.h"
#include "archive/folder.h"
#include "archive/names.h"
#include "archive/process.h"

namespace {

// name inside the folder as messages show it: one separator between
// them, whether or not the folder's name ends in one.
std::string under(const std::string& folder, const std::string& name) {
  if (!folder.empty() && isPathSeparator(folder.back())) return folder + name;
  return folder + "/" + name;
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

// Counts what came of an entry (or of the folder) into *counts.
void countIn(const UnpackOutcome& outcome, ExtractionCounts* counts) {
  switch (outcome.event) {
    case UnpackEvent::Extracted:
      ++counts->extracted;
      break;
    case UnpackEvent::FoundWhole:
      ++counts->alreadyThere;
      break;
    case UnpackEvent::Kept:
      ++counts->kept;
      break;
    case UnpackEvent::NameSkipped:
      ++counts->skipped;
      break;
    default:
      if (outcome.severity == Severity::Error) ++counts->failed;
      break;
  }
}

class Extraction {
 public:
  // originals, where given, are fields to extract instead of the entries'
  // own, by position.
  Extraction(Archive& archive, std::string folder, Selection& selection,
             Listener<UnpackOutcome>& listener, const ByPosition<EntryFields>* originals = nullptr)
      : archive_(archive),
        folder_(std::move(folder)),
        selection_(selection),
        listener_(listener),
        originals_(originals) {}

  // Takes the entries at these positions only (before any selection),
  // each written at its path below the folder rather than by its name.
  void only(const std::map<int64_t, std::string>* paths) { only_ = paths; }
  // Tells the counts in a Summary at the end.
  void summed() { summed_ = true; }
  ExtractionReport run();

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
    std::string text;  // its path below the folder, as the file system spells it
    std::string shown;
    std::string key;
    Extent extent;
    const Folder* folder = nullptr;
    std::string leaf;
  };

  // Reads the archive's length and opens (or makes) the folder: false,
  // after the failure is told and counted into *report, where it cannot.
  bool openFolder(ExtractionReport* report);
  // An entry whose name no file can have: told and counted, not written.
  void skipName(const std::string& name, ExtractionCounts* counts);
  // Points *entry at its original's data, where originals were given and
  // hold its fields.
  void useOriginal(IndexEntry* entry) const;
  // The counts, told at the end.
  void tellSummary(const ExtractionCounts& counts);
  // Writes the entry to its file (at path below the folder, where given,
  // else by its name): what came of it.
  UnpackOutcome extract(const IndexEntry& entry, const std::string& name,
                        const std::string* path);
  // An entry whose path an earlier one was written at: the first is kept.
  UnpackOutcome samePathAgain(const Target& target, const Written& first);
  // A file is at the target's path: done where it is the entry's bytes,
  // else kept.
  UnpackOutcome judgeThere(const Target& target);
  // Writes the entry through a temporary file that takes its real name
  // once it is whole.
  UnpackOutcome writeNew(const Target& target);
  // Opens the folder that holds name's file below the target folder, one
  // component at a time; *leaf is the file's own name.
  Status folderOf(const std::string& name, const Folder** folder, std::string* leaf);
  // Whether the data of a and b are the same bytes.
  Status sameData(const Extent& a, const Extent& b, bool* same);

  // What came of the target's entry.
  static UnpackOutcome told(UnpackEvent event, Severity severity, const Target& target,
                            Status status = Status::Ok()) {
    UnpackOutcome o;
    o.event = event;
    o.severity = severity;
    o.status = std::move(status);
    o.subject = target.shown;
    return o;
  }
  // The target's entry not written, for the reason status gives.
  static UnpackOutcome failed(UnpackEvent event, const Target& target, Status status) {
    return told(event, Severity::Error, target, std::move(status));
  }
  // Temporary files that a killed run left in a folder this run writes go,
  // the first time it opens it.
  void cleanUp(const Folder& folder, const std::string& folderName);

  Archive& archive_;
  std::string folder_;
  Selection& selection_;
  Listener<UnpackOutcome>& listener_;
  const ByPosition<EntryFields>* originals_;
  const std::map<int64_t, std::string>* only_ = nullptr;
  bool summed_ = false;
  Folder root_;
  std::unordered_set<std::string> cleaned_;  // folders rid of leftovers
  bool stopped_ = false;                     // the folder cannot be written into
  // The folder of the last entry written, which the next one often shares.
  std::string lastFolderName_;
  Folder lastFolder_;
  std::unordered_map<std::string, Written> written_;
  int64_t length_ = 0;
  long temporaries_ = 0;
};

ExtractionReport Extraction::run() {
  ExtractionReport report;
  if (!openFolder(&report)) return report;
  cleanUp(root_, "");
  for (IndexEntry entry : archive_.entries()) {
    std::string name(archive_.nameOf(entry));
    const std::string* path = nullptr;
    if (only_ != nullptr) {
      auto it = only_->find(entry.indexPos);
      if (it == only_->end()) continue;
      path = &it->second;
    }
    if (!selection_.takes(name)) continue;
    if (path == nullptr && !unwritableNameWarning(name).empty()) {
      skipName(name, &report.counts);
      continue;
    }
    useOriginal(&entry);
    // Told once the file is there, so that no line names a file that then
    // failed.
    const UnpackOutcome outcome = extract(entry, name, path);
    countIn(outcome, &report.counts);
    listener_.heard(outcome);
    if (stopped_) break;
  }
  if (summed_) tellSummary(report.counts);  // else the caller sums up
  return report;
}

bool Extraction::openFolder(ExtractionReport* report) {
  Status s = archive_.length(&length_);
  if (s.ok()) s = root_.openOrCreate(archive_.fileSystem(), folder_);
  if (s.ok()) return true;
  UnpackOutcome o;
  o.event = UnpackEvent::FolderNotMade;
  o.severity = Severity::Error;
  o.status = s;
  o.subject = folder_;
  countIn(o, &report->counts);
  listener_.heard(o);
  report->status = std::move(s);
  return false;
}

void Extraction::skipName(const std::string& name, ExtractionCounts* counts) {
  UnpackOutcome o;
  o.event = UnpackEvent::NameSkipped;
  o.severity = Severity::Warning;
  o.subject = shownName(name, true);
  o.name = name;
  countIn(o, counts);
  listener_.heard(o);
}

void Extraction::useOriginal(IndexEntry* entry) const {
  if (originals_ == nullptr) return;
  auto original = originals_->find(entry->indexPos);
  if (original == originals_->end()) return;
  entry->offset = original->second.offset;
  entry->size = original->second.size;
}

void Extraction::tellSummary(const ExtractionCounts& counts) {
  UnpackOutcome summary;
  summary.event = UnpackEvent::Summary;
  summary.severity = Severity::Note;
  summary.subject = folder_;
  summary.counts = counts;
  listener_.heard(summary);
}

void Extraction::cleanUp(const Folder& folder, const std::string& folderName) {
  if (!cleaned_.insert(folderName).second) return;
  long removed = 0;
  Status s = folder.removeLeftovers(isLeftover, &removed);
  UnpackOutcome o;
  o.severity = Severity::Warning;
  o.subject = folder.name();
  if (!s.ok()) {
    o.event = UnpackEvent::LeftoversNotRemoved;
    o.status = s;
    listener_.heard(o);
  }
  if (removed > 0) {
    o.event = UnpackEvent::LeftoversRemoved;
    o.status = Status::Ok();
    o.count = removed;
    listener_.heard(o);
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

UnpackOutcome Extraction::extract(const IndexEntry& entry, const std::string& name,
                                  const std::string* path) {
  // The folder is the user's own name: only the entry's part is escaped.
  std::string text = path != nullptr ? *path : nameAsText(name);
  std::string key = pathKey(text);
  Target t{.entry = entry,
           .name = name,
           .text = std::move(text),
           .shown = under(folder_, path != nullptr ? escapeName(*path, true) : shownName(name, true)),
           .key = std::move(key),
           .extent = {archive_.dataPosition(entry), static_cast<int64_t>(entry.size)},
           .folder = nullptr,
           .leaf = {}};
  if (t.extent.position + t.extent.size > length_) {
    UnpackOutcome o = failed(UnpackEvent::PastEnd, t, Status::Error(Status::Code::Corrupt, ""));
    o.size = t.extent.size;
    o.position = t.extent.position;
    o.length = length_;
    return o;
  }
  auto first = written_.find(t.key);
  if (first != written_.end()) return samePathAgain(t, first->second);

  // Folders and files are made by the name as the file system spells it.
  Status s = folderOf(t.text, &t.folder, &t.leaf);
  if (!s.ok()) return failed(UnpackEvent::NotWritten, t, s);
  if (t.leaf.empty() || t.leaf == ".") {
    return failed(UnpackEvent::NoFileName, t, Status::Error(Status::Code::NoFileName, ""));
  }
  bool exists = false;
  s = t.folder->contains(t.leaf, &exists);
  if (!s.ok()) return failed(UnpackEvent::NotWritten, t, s);
  return exists ? judgeThere(t) : writeNew(t);
}

UnpackOutcome Extraction::samePathAgain(const Target& t, const Written& first) {
  bool same = false;
  Status s = sameData(first.extent, t.extent, &same);
  if (!s.ok()) return failed(UnpackEvent::NotCompared, t, s);
  UnpackOutcome o = told(UnpackEvent::SamePath, Severity::Warning, t);
  o.name = t.name;
  o.earlier = first.name;
  o.sameData = same;
  return o;
}

UnpackOutcome Extraction::judgeThere(const Target& t) {
  // A rerun finishes what an earlier one began: a file that is exactly
  // the entry's bytes is done.
  File there;
  bool same = false;
  Status s = t.folder->openFile(t.leaf, &there);
  // A folder, a link or a device there is not ours to read.
  if (s.code() == Status::Code::NotRegular) {
    return failed(UnpackEvent::AlreadyThere, t, Status::Error(Status::Code::AlreadyExists, ""));
  }
  int64_t size = 0;
  if (s.ok()) s = there.size(&size);
  if (s.ok()) s = archive_.holdsSameBytes(t.entry, there, size, length_, &same);
  if (!s.ok()) return failed(UnpackEvent::NotWritten, t, s);
  // Most often the user's own edit of an earlier extraction: kept, and
  // not a failure.
  if (!same) return told(UnpackEvent::Kept, Severity::Warning, t);
  written_.emplace(t.key, Written{t.name, t.extent});
  UnpackOutcome o = told(UnpackEvent::FoundWhole, Severity::Progress, t);
  o.subject = under(folder_, escapeName(t.text, false));
  return o;
}

UnpackOutcome Extraction::writeNew(const Target& t) {
  // A folder that takes no file (no right, a full disk, a read-only file
  // system) takes none of the entries after this one either.
  auto stop = [&](const Status& why, Status left = Status::Ok()) {
    stopped_ = true;
    UnpackOutcome o = failed(UnpackEvent::FolderStops, t, why);
    o.folder = t.folder->name();
    o.leftBehind = std::move(left);
    return o;
  };

  File out;
  std::string temporary;
  Status s;
  do {
    temporary = temporaryName(processId(), ++temporaries_);
    s = t.folder->createFile(temporary, &out);
  } while (s.code() == Status::Code::AlreadyExists);
  if (s.code() == Status::Code::Denied || s.code() == Status::Code::NoSpace) return stop(s);
  if (!s.ok()) return failed(UnpackEvent::NotWritten, t, s);

  // The file takes its real name only once it is whole, so a killed run
  // leaves no partial file under a real name. It is not synced first: a
  // sync per file made extracting 20,000 entries twenty times slower.
  s = archive_.copyEntry(t.entry, out);
  out.close();
  if (s.ok()) s = t.folder->renameNoReplace(temporary, t.leaf);
  if (s.ok()) {
    written_.emplace(t.key, Written{t.name, t.extent});
    UnpackOutcome o = told(UnpackEvent::Extracted, Severity::Progress, t);
    o.subject = under(folder_, escapeName(t.text, false));
    return o;
  }
  Status removed = t.folder->remove(temporary);
  UnpackOutcome o = s.code() == Status::Code::AlreadyExists
                        ? failed(UnpackEvent::AlreadyThere, t, s)
                    : s.code() == Status::Code::NoSpace ? stop(s)
                                                        : failed(UnpackEvent::NotWritten, t, s);
  o.leftBehind = std::move(removed);
  return o;
}

Status Extraction::sameData(const Extent& a, const Extent& b, bool* same) {
  *same = false;
  if (a.size != b.size) return Status::Ok();
  return archive_.sameData(a.position, b.position, a.size, same);
}

}  // namespace

ExtractionReport extractSelection(Archive& archive, const std::string& folder, Selection& selection,
                                  Listener<UnpackOutcome>& listener,
                                  const ByPosition<EntryFields>* originals) {
  Extraction extraction(archive, folder, selection, listener, originals);
  extraction.summed();
  return extraction.run();
}

ExtractionReport extractEntries(Archive& archive, const std::string& folder,
                                const std::map<int64_t, std::string>& paths,
                                Listener<UnpackOutcome>& listener) {
  Selection all;
  Extraction extraction(archive, folder, all, listener);
  extraction.only(&paths);
  return extraction.run();
}
