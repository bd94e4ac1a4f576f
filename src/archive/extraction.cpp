#include "archive/extraction.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "archive/file.h"
#include "archive/folder.h"
#include "archive/name_rules.h"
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
    case UnpackEvent::FolderUnusable:
      counts->failed += 1 + outcome.count;
      break;
    default:
      if (outcome.severity == Severity::Error) ++counts->failed;
      break;
  }
}

// Files are written on this many threads where an archive has many
// entries: on Windows, creating and closing a file waits for the system
// (and for a virus scanner, which looks at each file as it is closed), and
// four files on their way at once overlap those waits.
constexpr size_t kWriteThreads = 4;
// Fewer entries than this are written on the extraction's own thread.
constexpr size_t kEntriesForThreads = 64;
// How many entries may wait to be told, written or on their way, before
// the extraction waits for the first of them.
constexpr size_t kWindow = 64;

// Threads that each take the next job given to them and call work with it
// and a copy buffer of their own; whoever gave a job waits for it by
// name. Where no thread can be had, a job is done when it is given.
template <typename Job>
class Pool {
 public:
  using Work = std::function<void(Job&, BlockBuffer&)>;
  Pool(size_t threads, Work work) : work_(std::move(work)) {
    for (size_t k = 0; k < threads; ++k) {
      try {
        threads_.emplace_back([this] { serve(); });
      } catch (const std::system_error&) {
        break;  // the threads made do the work
      }
    }
  }
  ~Pool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  void give(std::shared_ptr<Job> job) {
    if (threads_.empty()) {
      work_(*job, buffer_);
      finished_.insert(job.get());
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
  }
  bool done(const Job& job) {
    std::lock_guard<std::mutex> lock(mutex_);
    return finished_.count(&job) > 0;
  }
  // Waits for job to be done, and forgets it.
  void wait(const Job& job) {
    std::unique_lock<std::mutex> lock(mutex_);
    finishedOne_.wait(lock, [&] { return finished_.count(&job) > 0; });
    finished_.erase(&job);
  }

 private:
  void serve() {
    BlockBuffer buffer;
    for (;;) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return closing_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      work_(*job, buffer);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_.insert(job.get());
      }
      finishedOne_.notify_all();
    }
  }

  Work work_;
  BlockBuffer buffer_;  // for the jobs done where no thread could be had
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finishedOne_;
  std::deque<std::shared_ptr<Job>> jobs_;
  std::unordered_set<const Job*> finished_;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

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
  // Takes the entries at these positions only, each by its own name.
  void at(const std::set<int64_t>* positions) { at_ = positions; }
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
  // The pathKeys of the names a folder held when it was first opened (its
  // listing for leftovers): a name not among them was not there.
  using Listed = std::unordered_set<std::string>;
  // One entry as it is written: its name, its file as messages show it,
  // its path's pathKey, where its data lies, and the folder that holds its
  // file (once it is open) with the file's own name there.
  struct Target {
    IndexEntry entry;
    std::string name;
    std::string text;  // its path below the folder, as the file system spells it
    std::string shown;
    std::string key;
    Extent extent;
    std::shared_ptr<const Folder> folder;
    std::string leaf;
  };
  // An entry's file to write, on a thread of the pool where there is one.
  struct Job {
    Target target;
    // The folder's listing had no such name, and nothing was asked: a
    // file found at the name after all is judged as one found there.
    bool unasked = false;
    UnpackOutcome outcome;
    bool taken = false;    // the name was taken: the temporary file is gone, judge what is there
    bool skipped = false;  // not written: the extraction stopped first
  };
  // What is told next, in the order of the entries: an outcome, or an
  // entry's file on its way.
  struct Slot {
    std::optional<UnpackOutcome> outcome;
    std::shared_ptr<Job> job;
  };

  // Reads the archive's length and opens (or makes) the folder: false,
  // after the failure is told and counted into *report, where it cannot.
  bool openFolder(ExtractionReport* report);
  // An entry whose name no file can have: told and counted, not written.
  void skipName(const std::string& name);
  // Points *entry at its original's data, where originals were given and
  // hold its fields.
  void useOriginal(IndexEntry* entry) const;
  // The counts, told at the end.
  void tellSummary(const ExtractionCounts& counts);
  // Tells o (and counts it) once every entry before it is told.
  void tell(UnpackOutcome o);
  // Tells what is ready at the front, in order; with wait, everything
  // until there are no more than keep left.
  void flush(bool wait, size_t keep = 0);
  // What a job came to, told: the judgement of a name found taken, and a
  // stop where the folder takes no file.
  void finish(Job& job);
  // After a stop, the files on their way are taken back, untold.
  void dropTheRest();
  // Writes the entry to its file (at path below the folder, where given,
  // else by its name), or has it written, and tells what came of it.
  void extract(const IndexEntry& entry, const std::string& name, const std::string* path);
  // An entry whose path an earlier one was written at: the first is kept.
  UnpackOutcome samePathAgain(const Target& target, const Written& first);
  // A file is at the target's path: done where it is the entry's bytes,
  // else kept.
  UnpackOutcome judgeThere(const Target& target);
  // Writes the job's entry through a temporary file that takes its real
  // name once it is whole, copying through buffer; on any thread.
  void writeNew(Job& job, BlockBuffer& buffer);
  // Opens the folder that holds name's file below the target folder, one
  // component at a time; *leaf is the file's own name, *listed what its
  // listing held (nullptr where it could not be listed).
  // A folder on the way that cannot be used: its path into *unusable.
  Status folderOf(const std::string& name, std::shared_ptr<const Folder>* folder,
                  std::string* leaf, const Listed** listed, std::string* unusable);
  // The entries whose folder could not be used, each folder told once at
  // the end: the first entry's failure, and how many more.
  struct Unusable {
    UnpackOutcome first;
    long more = 0;
  };
  std::map<std::string, Unusable> unusable_;
  void tellUnusable();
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
  // the first time it opens it; the names it held are noted in listed_.
  void cleanUp(const Folder& folder, const std::string& folderName);

  Archive& archive_;
  std::string folder_;
  Selection& selection_;
  Listener<UnpackOutcome>& listener_;
  const ByPosition<EntryFields>* originals_;
  const std::map<int64_t, std::string>* only_ = nullptr;
  const std::set<int64_t>* at_ = nullptr;
  bool summed_ = false;
  Folder root_;
  std::unordered_set<std::string> cleaned_;  // folders rid of leftovers
  std::unordered_map<std::string, Listed> listed_;  // by the folder's name, where it was listed
  bool stopped_ = false;                     // the folder cannot be written into
  std::atomic<bool> stopping_{false};        // the same, for the pool's threads
  // The folder of the last entry written, which the next one often shares.
  std::string lastFolderName_;
  std::shared_ptr<const Folder> lastFolder_;
  const Listed* lastListed_ = nullptr;
  std::unordered_map<std::string, Written> written_;
  // The pathKeys of the entries on their way, and how many of each.
  std::unordered_map<std::string, int> onTheirWay_;
  std::deque<Slot> slots_;
  std::unique_ptr<Pool<Job>> pool_;
  ExtractionCounts* counts_ = nullptr;
  int64_t length_ = 0;
  long pid_ = processId();
  std::atomic<long> temporaries_{0};
};

ExtractionReport Extraction::run() {
  ExtractionReport report;
  counts_ = &report.counts;
  if (!openFolder(&report)) return report;
  const size_t entries = only_ != nullptr ? only_->size() : archive_.entries().size();
  pool_ = std::make_unique<Pool<Job>>(entries >= kEntriesForThreads ? kWriteThreads : 0,
                                      [this](Job& job, BlockBuffer& buffer) {
                                        if (stopping_) {
                                          job.skipped = true;
                                        } else {
                                          writeNew(job, buffer);
                                        }
                                      });
  cleanUp(root_, "");
  for (IndexEntry entry : archive_.entries()) {
    if (stopped_) break;
    std::string name(archive_.nameOf(entry));
    const std::string* path = nullptr;
    if (only_ != nullptr) {
      auto it = only_->find(entry.indexPos);
      if (it == only_->end()) continue;
      path = &it->second;
    }
    if (at_ != nullptr && at_->count(entry.indexPos) == 0) continue;
    if (!selection_.takes(name)) continue;
    if (path == nullptr && !unwritableNameWarning(name).empty()) {
      skipName(name);
      continue;
    }
    useOriginal(&entry);
    // Told once the file is there, so that no line names a file that then
    // failed.
    extract(entry, name, path);
    flush(slots_.size() > kWindow, kWindow);
  }
  flush(true);
  pool_.reset();
  tellUnusable();
  if (summed_) tellSummary(report.counts);  // else the caller sums up
  return report;
}

void Extraction::tell(UnpackOutcome o) {
  if (stopped_) return;  // nothing after the stop is told
  if (slots_.empty()) {
    countIn(o, counts_);
    listener_.heard(o);
    return;
  }
  slots_.push_back(Slot{std::move(o), nullptr});
}

void Extraction::flush(bool wait, size_t keep) {
  while (!slots_.empty() && !stopped_) {
    Slot& front = slots_.front();
    if (front.job != nullptr) {
      if (!wait && !pool_->done(*front.job)) return;
      if (wait && slots_.size() <= keep) return;
      pool_->wait(*front.job);
      std::shared_ptr<Job> job = std::move(front.job);
      slots_.pop_front();
      if (--onTheirWay_[job->target.key] == 0) onTheirWay_.erase(job->target.key);
      finish(*job);
      continue;
    }
    UnpackOutcome o = std::move(*front.outcome);
    slots_.pop_front();
    countIn(o, counts_);
    listener_.heard(o);
  }
  if (stopped_) dropTheRest();
}

void Extraction::finish(Job& job) {
  const Target& t = job.target;
  if (job.taken) job.outcome = judgeThere(t);
  if (job.outcome.event == UnpackEvent::Extracted) {
    written_.emplace(t.key, Written{t.name, t.extent});
  }
  const bool stops = job.outcome.event == UnpackEvent::FolderStops;
  countIn(job.outcome, counts_);
  listener_.heard(job.outcome);
  if (stops) {
    stopped_ = true;
    stopping_ = true;
  }
}

void Extraction::dropTheRest() {
  // A folder that takes no file takes none of the entries after the one
  // that found it so: those already written are taken back, so that the
  // folder holds what was told and no more.
  for (Slot& slot : slots_) {
    if (slot.job == nullptr) continue;
    pool_->wait(*slot.job);
    const Job& job = *slot.job;
    if (!job.skipped && !job.taken && job.outcome.event == UnpackEvent::Extracted) {
      (void)job.target.folder->remove(job.target.leaf);
    }
  }
  slots_.clear();
  onTheirWay_.clear();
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

void Extraction::skipName(const std::string& name) {
  UnpackOutcome o;
  o.event = UnpackEvent::NameSkipped;
  o.severity = Severity::Warning;
  o.subject = shownName(name, true);
  o.name = name;
  tell(std::move(o));
}

void Extraction::useOriginal(IndexEntry* entry) const {
  if (originals_ == nullptr) return;
  auto original = originals_->find(entry->indexPos);
  if (original == originals_->end()) return;
  entry->offset = original->second.offset;
  entry->size = original->second.size;
}

void Extraction::tellUnusable() {
  for (auto& [folder, unusable] : unusable_) {
    UnpackOutcome o = std::move(unusable.first);
    if (unusable.more > 0) {
      o.event = UnpackEvent::FolderUnusable;
      o.count = unusable.more;
    }
    tell(std::move(o));
  }
  unusable_.clear();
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
  // The listing for leftovers sees every name there: what it saw tells
  // which entries' names need no lookup of their own.
  Listed seen;
  Status s = folder.removeLeftovers(
      [&](const std::string& name) {
        seen.insert(pathKey(name));
        return isLeftover(name);
      },
      &removed);
  if (s.ok()) listed_.emplace(folderName, std::move(seen));
  UnpackOutcome o;
  o.severity = Severity::Warning;
  o.subject = folder.name();
  if (!s.ok()) {
    o.event = UnpackEvent::LeftoversNotRemoved;
    o.status = s;
    tell(o);
  }
  if (removed > 0) {
    o.event = UnpackEvent::LeftoversRemoved;
    o.status = Status::Ok();
    o.count = removed;
    tell(o);
  }
}

Status Extraction::folderOf(const std::string& name, std::shared_ptr<const Folder>* folder,
                            std::string* leaf, const Listed** listed, std::string* unusable) {
  auto listingOf = [&](const std::string& folderName) -> const Listed* {
    auto it = listed_.find(folderName);
    return it == listed_.end() ? nullptr : &it->second;
  };
  const size_t cut = lastComponentStart(name);
  *leaf = name.substr(cut);
  std::string folderName = name.substr(0, cut);
  // The root lives as long as the extraction: held by no one.
  *folder = std::shared_ptr<const Folder>(std::shared_ptr<void>(), &root_);
  *listed = listingOf("");
  if (folderName.empty()) return Status::Ok();
  if (folderName == lastFolderName_) {
    *folder = lastFolder_;
    *listed = lastListed_;
    return Status::Ok();
  }
  lastFolderName_.clear();
  auto current = std::make_shared<Folder>();
  const Folder* parent = &root_;
  std::string parentName;
  for (size_t start = 0; start < folderName.size();) {
    const size_t end = separatorAfter(folderName, start);
    std::string component = folderName.substr(start, end - start);
    start = end + 1;
    if (component.empty() || component == ".") continue;  // "a//b" and "a/./b" stay in a
    // Below a folder that could not be used, nothing is tried again.
    if (unusable_.count(folderName.substr(0, end)) != 0) {
      *unusable = folderName.substr(0, end);
      return Status::IOError("");
    }
    Folder child;
    Status s = parent->openChild(
        component, under(folder_, shownName(folderName.substr(0, end), true)), &child);
    if (!s.ok()) {
      *unusable = folderName.substr(0, end);
      return s;
    }
    parentName = folderName.substr(0, end);
    cleanUp(child, parentName);
    *current = std::move(child);
    parent = current.get();
  }
  if (parent == &root_) return Status::Ok();
  lastFolder_ = std::move(current);
  lastFolderName_ = folderName;
  lastListed_ = listingOf(parentName);
  *folder = lastFolder_;
  *listed = lastListed_;
  return Status::Ok();
}

void Extraction::extract(const IndexEntry& entry, const std::string& name,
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
    return tell(std::move(o));
  }
  // An earlier entry of the same path on its way decides what this one
  // does: it is waited for.
  while (onTheirWay_.count(t.key) > 0 && !stopped_) flush(true, slots_.size() - 1);
  if (stopped_) return;
  auto first = written_.find(t.key);
  if (first != written_.end()) return tell(samePathAgain(t, first->second));

  // Folders and files are made by the name as the file system spells it.
  const Listed* listed = nullptr;
  std::string unusable;
  Status s = folderOf(t.text, &t.folder, &t.leaf, &listed, &unusable);
  if (!s.ok() && !unusable.empty()) {
    // A folder that is a link, say: one line for it, not one for each of
    // its files.
    auto [it, isFirst] = unusable_.try_emplace(unusable);
    if (isFirst) {
      it->second.first = failed(UnpackEvent::NotWritten, t, s);
    } else {
      ++it->second.more;
    }
    return;
  }
  if (!s.ok()) return tell(failed(UnpackEvent::NotWritten, t, s));
  if (t.leaf.empty() || t.leaf == ".") {
    return tell(failed(UnpackEvent::NoFileName, t, Status::Error(Status::Code::NoFileName, "")));
  }
  auto job = std::make_shared<Job>();
  // Most names of a first extraction are in no listing: nothing is asked
  // of the system for them (under Wine a lookup of a name not there reads
  // its whole folder).
  job->unasked = listed != nullptr && listed->count(pathKey(t.leaf)) == 0;
  if (!job->unasked) {
    bool exists = false;
    s = t.folder->contains(t.leaf, &exists);
    if (!s.ok()) return tell(failed(UnpackEvent::NotWritten, t, s));
    if (exists) return tell(judgeThere(t));
  }
  job->target = std::move(t);
  ++onTheirWay_[job->target.key];
  slots_.push_back(Slot{std::nullopt, job});
  pool_->give(std::move(job));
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

void Extraction::writeNew(Job& job, BlockBuffer& buffer) {
  const Target& t = job.target;
  // A folder that takes no file (no right, a full disk, a read-only file
  // system) takes none of the entries after this one either.
  auto stop = [&](const Status& why, Status left = Status::Ok()) {
    UnpackOutcome o = failed(UnpackEvent::FolderStops, t, why);
    o.folder = t.folder->name();
    o.leftBehind = std::move(left);
    return o;
  };

  File out;
  std::string temporary;
  Status s;
  do {
    temporary = temporaryName(pid_, ++temporaries_);
    s = t.folder->createFile(temporary, &out);
  } while (s.code() == Status::Code::AlreadyExists);
  if (s.code() == Status::Code::Denied || s.code() == Status::Code::NoSpace) {
    job.outcome = stop(s);
    return;
  }
  if (!s.ok()) {
    job.outcome = failed(UnpackEvent::NotWritten, t, s);
    return;
  }

  // The file takes its real name only once it is whole, so a killed run
  // leaves no partial file under a real name. It is not synced first: a
  // sync per file made extracting 20,000 entries twenty times slower.
  s = archive_.copyEntry(t.entry, out, buffer);
  if (s.ok()) {
    s = t.folder->renameAndClose(out, temporary, t.leaf);
  } else {
    out.close();
  }
  if (s.ok()) {
    job.outcome = told(UnpackEvent::Extracted, Severity::Progress, t);
    job.outcome.subject = under(folder_, escapeName(t.text, false));
    return;
  }
  Status removed = t.folder->remove(temporary);
  // A name the folder's listing did not have, found taken: judged as a
  // file found there (once the temporary file is gone).
  if (job.unasked && s.code() == Status::Code::AlreadyExists && removed.ok()) {
    job.taken = true;
    return;
  }
  job.outcome = s.code() == Status::Code::AlreadyExists ? failed(UnpackEvent::AlreadyThere, t, s)
                : s.code() == Status::Code::NoSpace    ? stop(s)
                                                       : failed(UnpackEvent::NotWritten, t, s);
  job.outcome.leftBehind = std::move(removed);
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

ExtractionReport extractAt(Archive& archive, const std::string& folder,
                           const std::set<int64_t>& positions, Listener<UnpackOutcome>& listener,
                           const ByPosition<EntryFields>* fields) {
  Selection all;
  Extraction extraction(archive, folder, all, listener, fields);
  extraction.at(&positions);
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
