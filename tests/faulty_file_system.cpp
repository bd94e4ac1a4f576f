/*
 * Wraps another file system, inner_, and makes chosen calls fail, run an action first or lose the
 * power. Apart from the two close calls, each forwarded call passes hit(), directly or through
 * fault(), before it reaches its counterpart in inner_. While keeping_ is set, the unsynced writes
 * and changes of names are logged with what is needed to undo them; a sync drops its entries, and
 * losePower() undoes what is left. While recording_ is set, changes are also listed for
 * commitOutOfOrder(). mutex_ guards this state and is released before inner_ is called or an
 * action runs.
 */
#include "tests/faulty_file_system.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

#include "archive/folder.h"

namespace faults {

namespace {

Status injected(const std::string& what) { return Status::IOError(what + ": injected fault"); }

// Works on the text of the path alone: the disk is not asked and links are not followed.
std::string folderOf(const std::string& path) {
  return std::filesystem::path(path).parent_path().lexically_normal().string();
}

// Whether a call of kind op changes anything on the disk: the calls a
// power loss can come before.
bool changes(FileOp op) {
  // Rename also covers create(), remove() and renameIn(), which count under it. Create, Remove and
  // Folder are not in the list, so createIn(), removeIn() and createFolder() never use up a step
  // of the power-loss countdown.
  return op == FileOp::Write || op == FileOp::Sync || op == FileOp::Truncate ||
         op == FileOp::Rename;
}

}  // namespace

void FaultyFileSystem::arm(FileOp op, long n, bool sticky) {
  std::lock_guard<std::mutex> lock(mutex_);
  Countdown& c = counters_[static_cast<int>(op)];
  // Stored as an absolute call number: with 7 calls seen, n = 2 gives 9, and the second call from
  // now fails. Arming the same kind again replaces the earlier fault.
  c.failAt = c.seen + n;
  c.sticky = sticky;
}

void FaultyFileSystem::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  readAction_ = ReadAction{};
  callAction_ = CallAction{};
  // Clears the number of calls seen along with the armed fault; a failAt of 0 means that nothing
  // is armed.
  for (Countdown& c : counters_) c = Countdown{};
  pretendedFreeSpace_ = -1;
  keeping_ = false;
  crashIn_ = 0;
  // The logs are dropped without undoing anything on disk, so losePower() has to come before
  // reset() where the loss is wanted.
  unsynced_.clear();
  renamings_.clear();
  recording_ = false;
  recorded_.clear();
}

long FaultyFileSystem::count(FileOp op) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Includes the calls that were made to fail, but not one stopped by a power loss, as hit()
  // throws before counting it.
  return counters_[static_cast<int>(op)].seen;
}

void FaultyFileSystem::beforeRead(const std::string& name, long n, std::function<void()> action) {
  std::lock_guard<std::mutex> lock(mutex_);
  // There is room for one action: a second call replaces a first that has not run yet.
  readAction_ = {name, n, std::move(action)};
}

void FaultyFileSystem::beforeCall(FileOp op, long n, std::function<void()> action) {
  std::lock_guard<std::mutex> lock(mutex_);
  callAction_ = {op, n, std::move(action)};
}

void FaultyFileSystem::pretendFreeSpace(int64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  pretendedFreeSpace_ = bytes;
}

// Decides the fate of one call in a fixed order: the waiting action, then the power loss, then the
// count and the armed fault. As the action runs before the count, it can make this very call fail:
// with 4 calls seen, arming n = 1 sets failAt to 5, and the count then reaches 5.
bool FaultyFileSystem::hit(FileOp op) {
  std::function<void()> action;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The && chain counts down only on calls of the awaited kind. The action is moved out and its
    // slot cleared before it runs, so it may set up another one.
    if (callAction_.left > 0 && callAction_.op == op && --callAction_.left == 0) {
      action = std::move(callAction_.action);
      callAction_ = CallAction{};
    }
  }
  if (action) action();  // unlocked: it may arm a fault
  std::lock_guard<std::mutex> lock(mutex_);
  // With crashIn_ at 3, two changes go through and the third throws before it reaches inner_. The
  // countdown then rests at 0, so changes made while the stack unwinds do not throw again.
  if (crashIn_ > 0 && changes(op) && --crashIn_ == 0) throw PowerLoss{};
  Countdown& c = counters_[static_cast<int>(op)];
  ++c.seen;
  if (c.failAt == 0) return false;
  // With failAt at 5, the fifth call fails and the sixth works again; sticky makes the sixth and
  // all later ones fail too.
  return c.seen == c.failAt || (c.sticky && c.seen > c.failAt);
}

Status FaultyFileSystem::fault(FileOp op, const std::string& what) {
  return hit(op) ? injected(what) : Status::Ok();
}

void FaultyFileSystem::noteRead(const std::string& name) {
  std::function<void()> action;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The order matters: the countdown moves only for the named file, and a count of 0 means that
    // no action is waiting.
    if (readAction_.left == 0 || name != readAction_.name || --readAction_.left != 0) return;
    action = std::move(readAction_.action);
    readAction_ = ReadAction{};
  }
  action();  // unlocked: it may arm a fault
}

bool FaultyFileSystem::keeping() {
  std::lock_guard<std::mutex> lock(mutex_);
  return keeping_;
}

bool FaultyFileSystem::watching() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Recording alone is reason enough for truncate() to measure the file, even where no power loss
  // is armed.
  return keeping_ || recording_;
}

void FaultyFileSystem::record(Operation::Kind kind, const std::string& path, int64_t pos,
                              size_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (recording_) recorded_.push_back({kind, path, pos, length});
}

void FaultyFileSystem::recordOperations() {
  std::lock_guard<std::mutex> lock(mutex_);
  recording_ = true;
}

// Looks for this order: data appended to the archive, the archive synced, the record written to
// the journal, the journal synced, the first field written. A write to the archive below dataStart
// is a field, any other is data: with dataStart 100, a write at 40 is a field and one at 500 is
// data. The first loop finds the data and the first field, the second checks the steps between
// them.
std::string FaultyFileSystem::commitOutOfOrder(const std::string& archive,
                                               const std::string& journal,
                                               int64_t dataStart) const {
  namespace fs = std::filesystem;
  auto is = [](const Operation& op, Operation::Kind kind, const std::string& name) {
    // Only the last part of each path is compared, so the caller may name the files by another
    // route than the run did.
    return op.kind == kind && fs::path(op.path).filename() == fs::path(name).filename();
  };
  std::lock_guard<std::mutex> lock(mutex_);
  const std::vector<Operation>& ops = recorded_;
  // One past the last index, standing for "not found".
  const size_t none = ops.size();
  size_t firstData = none, lastData = none, firstField = none;
  // Stops at the first field; what is written after it plays no part in the check.
  for (size_t i = 0; i < ops.size() && firstField == none; ++i) {
    if (!is(ops[i], Operation::Write, archive)) continue;
    if (ops[i].pos < dataStart) {
      firstField = i;
    } else {
      if (firstData == none) firstData = i;
      lastData = i;
    }
  }
  if (firstField == none) return "no field of the archive was written";
  if (lastData == none) return "no data was appended before the first field was written";
  size_t dataSynced = none, recordWritten = none, recordSynced = none;
  for (size_t i = firstData; i < firstField; ++i) {
    if (is(ops[i], Operation::Write, journal)) {
      // dataSynced is set only by a sync after the last data write, so a record written between
      // two data writes is caught here as well.
      if (i < lastData || dataSynced == none) {
        return "the record was written before the data it points at was synced";
      }
      if (recordWritten == none) recordWritten = i;
    } else if (is(ops[i], Operation::Sync, archive) && i > lastData && dataSynced == none) {
      // A sync ahead of the last data write does not count, as it cannot cover the bytes written
      // after it.
      dataSynced = i;
    } else if (is(ops[i], Operation::Sync, journal) && recordWritten != none) {
      recordSynced = i;
    }
  }
  if (dataSynced == none) return "the data was not synced before the first field was written";
  if (recordWritten == none) return "no record was written before the first field";
  if (recordSynced == none) return "the record was not synced before the first field was written";
  return "";
}

// Must run before the change, while the old bytes are still there. It reads them through inner_,
// so its own calls are neither counted nor made to fail. For 30 bytes written at 90 in a file of
// 100, it keeps the 10 bytes from 90 on and the old length 100; the other 20 only make the file
// grow.
void FaultyFileSystem::keepForPowerLoss(File& file, int64_t pos, size_t length, bool truncate) {
  record(truncate ? Operation::Truncate : Operation::Write, file.name(), pos, length);
  if (!keeping()) return;
  int64_t fileLength = 0;
  if (!inner_.size(file, &fileLength).ok()) return;
  std::string old;
  if (pos < fileLength) {
    old.resize(
        static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(length), fileLength - pos)));
    size_t got = 0;
    // A read may return fewer bytes than asked, so it is repeated from where it stopped. On an
    // error or an early end, only the bytes really read are kept.
    for (size_t done = 0; done < old.size(); done += got) {
      if (!inner_
               .read(file, pos + static_cast<int64_t>(done), old.data() + done, old.size() - done,
                     &got)
               .ok() ||
          got == 0) {
        old.resize(done);
        break;
      }
    }
  }
  // Locked only now: record() and keeping() take the same mutex, which is not recursive.
  std::lock_guard<std::mutex> lock(mutex_);
  unsynced_.push_back({file.name(), pos, length, std::move(old), fileLength, truncate});
}

void FaultyFileSystem::noteRenaming(Renaming renaming) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Called once the change has succeeded, unlike the logging of writes, so there is always
  // something real to undo.
  if (keeping_) renamings_.push_back(std::move(renaming));
}

void FaultyFileSystem::armPowerLoss(long n) {
  std::lock_guard<std::mutex> lock(mutex_);
  keeping_ = true;
  crashIn_ = n;
  // Starts with empty logs: whatever was done before this call counts as safely on the disk.
  unsynced_.clear();
  renamings_.clear();
}

namespace {

// Undoes a write from byte `from` of it on: all of it for 0, its second
// half for a torn write.
template <typename Unsynced>
void loseWrite(const Unsynced& w, size_t from) {
  std::error_code ec;
  // Skipped when nothing stands under that name any more.
  if (!std::filesystem::exists(w.file, ec)) return;
  if (w.old.size() > from) {
    // The block closes the stream, which flushes the restored bytes before the length is measured
    // below.
    std::fstream f(w.file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(w.pos + static_cast<int64_t>(from));
    f.write(w.old.data() + from, static_cast<std::streamsize>(w.old.size() - from));
  }
  // Cuts off growth that is lost, but never below the old length. For 30 bytes written at 90 in a
  // file of 100, from = 0 restores bytes 90 to 99 and cuts back to 100; from = 15 restores nothing
  // and leaves 105. An undone truncate grows back to its old length through the write above.
  int64_t keep = std::max(w.oldLength, w.pos + static_cast<int64_t>(from));
  if (w.oldLength >= 0 && std::filesystem::file_size(w.file, ec) > static_cast<uintmax_t>(keep)) {
    std::filesystem::resize_file(w.file, static_cast<uintmax_t>(keep), ec);
  }
}

}  // namespace

void FaultyFileSystem::losePower(Kept kept, size_t keep) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (kept == Kept::TornLast) {
    // Every write lands, the last one in its first half only. A cut of a
    // file is one change of its length, whole or not at all: it cannot
    // leave zeros where the bytes it cut off stood, ahead of the rest of
    // them.
    if (!unsynced_.empty() && !unsynced_.back().truncate) {
      loseWrite(unsynced_.back(), unsynced_.back().length / 2);
    }
  } else if (kept == Kept::Suffix) {
    // Keeps the last `keep` writes and undoes the older ones: of 5 with keep = 2, indexes 2, 1 and
    // 0 go.
    size_t lost = unsynced_.size() - std::min(keep, unsynced_.size());
    for (size_t i = lost; i > 0; --i) loseWrite(unsynced_[i - 1], 0);
  } else {
    // Keeps the first `keep` writes, or none: of 5 with keep = 2, indexes 4, 3 and 2 go. Going
    // from newest to oldest matters where writes overlap, as each entry holds the bytes its
    // predecessors had left.
    size_t from = kept == Kept::Nothing ? 0 : std::min(keep, unsynced_.size());
    for (size_t i = unsynced_.size(); i > from; --i) loseWrite(unsynced_[i - 1], 0);
  }
  std::error_code ec;
  // Every change of names still in the log is undone, whatever kept says. Newest first again:
  // after a create and then a rename, the file must get its first name back before it can be
  // removed under it.
  for (size_t i = renamings_.size(); i > 0; --i) {
    const Renaming& r = renamings_[i - 1];
    switch (r.kind) {
      case Renaming::Created:
        std::filesystem::remove(r.path, ec);
        break;
      case Renaming::Renamed:
        std::filesystem::rename(r.to, r.path, ec);
        break;
      case Renaming::Removed: {
        std::ofstream out(r.path, std::ios::binary);
        out.write(r.content.data(), static_cast<std::streamsize>(r.content.size()));
        break;
      }
    }
  }
  keeping_ = false;
  crashIn_ = 0;
  unsynced_.clear();
  renamings_.clear();
}

// Calling it with n = 1, 2, 3 and so on until it returns false tries each change of a run in turn.
// The loss is applied even where go finishes, so whatever the run left unsynced is undone then
// too.
bool FaultyFileSystem::cutAt(long n, Kept kept, size_t keep, const std::function<void()>& go) {
  reset();
  armPowerLoss(n);
  bool crashed = false;
  try {
    // Logging stays on while PowerLoss unwinds the stack, so changes made by destructors are kept
    // for losePower() as well.
    go();
  } catch (const PowerLoss&) {
    crashed = true;
  }
  losePower(kept, keep);
  reset();
  return crashed;
}

// Files opened by path.

Status FaultyFileSystem::openArchive(const std::string& path, File::Access access, File* file) {
  if (Status s = fault(FileOp::Open, path + ": cannot open"); !s.ok()) return s;
  return inner_.openArchive(path, access, file);
}

Status FaultyFileSystem::openForUpdate(const std::string& path, File::Access access, File* file) {
  if (Status s = fault(FileOp::Open, path + ": cannot open"); !s.ok()) return s;
  return inner_.openForUpdate(path, access, file);
}

Status FaultyFileSystem::create(const std::string& path, File* file) {
  // Counted as a change of names, together with rename() and remove().
  if (Status s = fault(FileOp::Rename, path + ": cannot create"); !s.ok()) return s;
  Status s = inner_.create(path, file);
  if (s.ok()) record(Operation::Create, path);
  if (s.ok()) noteRenaming({Renaming::Created, path, "", ""});
  return s;
}

Status FaultyFileSystem::openReplacement(const std::string& path, std::string name, File* file,
                                         FileStamp* stamp) {
  if (Status s = fault(FileOp::Open, name + ": cannot open"); !s.ok()) return s;
  return inner_.openReplacement(path, std::move(name), file, stamp);
}

Status FaultyFileSystem::lock(File& file, File::Access access) {
  if (Status s = fault(FileOp::Lock, file.name() + ": cannot lock"); !s.ok()) return s;
  return inner_.lock(file, access);
}

// An open file.

Status FaultyFileSystem::read(File& file, int64_t pos, void* buf, size_t len, size_t* got) {
  // Comes before the fault check, so a read that is about to fail still counts, and the action can
  // arm the fault that stops it.
  noteRead(file.name());
  if (Status s = fault(FileOp::Read, file.name() + ": read failed"); !s.ok()) return s;
  return inner_.read(file, pos, buf, len, got);
}

Status FaultyFileSystem::write(File& file, int64_t pos, const void* buf, size_t len,
                               size_t* wrote) {
  // Has to precede hit(), which may throw. A write that never ran is then in the log too, and
  // undoing it puts back bytes that are already there.
  keepForPowerLoss(file, pos, len, false);
  if (hit(FileOp::Write)) {
    // Half of it lands first, as a short write before a full disk would.
    const size_t part = len / 2;
    size_t n = 0;
    // Of 9 bytes 4 land, of 1 byte none. The caller is told only of the failure: wrote is left
    // untouched.
    if (part > 0) (void)inner_.write(file, pos, buf, part, &n);
    return Status::Error(
        Status::Code::NoSpace,
        file.name() + ": write failed: injected fault (no space left on the device)");
  }
  return inner_.write(file, pos, buf, len, wrote);
}

Status FaultyFileSystem::truncate(File& file, int64_t length) {
  if (Status s = fault(FileOp::Truncate, file.name() + ": truncate failed"); !s.ok()) return s;
  int64_t now = 0;
  // Only a cut is logged, as it alone destroys bytes: from 100 to 60, it is kept as position 60,
  // length 40.
  if (watching() && inner_.size(file, &now).ok() && now > length) {
    keepForPowerLoss(file, length, static_cast<size_t>(now - length), true);
  }
  return inner_.truncate(file, length);
}

Status FaultyFileSystem::sync(File& file) {
  if (Status s = fault(FileOp::Sync, file.name() + ": sync failed"); !s.ok()) return s;
  Status s = inner_.sync(file);
  if (s.ok()) record(Operation::Sync, file.name());
  if (s.ok()) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (keeping_) {
      // All logged writes to this file are now beyond the reach of a power loss. They are matched
      // by name, and only after the real sync has succeeded.
      std::erase_if(unsynced_, [&](const Unsynced& w) { return w.file == file.name(); });
    }
  }
  return s;
}

Status FaultyFileSystem::size(File& file, int64_t* size) {
  // The questions about an open file share one count: a size() followed by an identity() makes two
  // Stat calls.
  if (Status s = fault(FileOp::Stat, file.name() + ": cannot measure"); !s.ok()) return s;
  return inner_.size(file, size);
}

Status FaultyFileSystem::identity(File& file, FileIdentity* id) {
  if (Status s = fault(FileOp::Stat, file.name() + ": cannot identify"); !s.ok()) return s;
  return inner_.identity(file, id);
}

Status FaultyFileSystem::stamp(File& file, FileStamp* stamp) {
  if (Status s = fault(FileOp::Stat, file.name() + ": cannot look at it"); !s.ok()) return s;
  return inner_.stamp(file, stamp);
}

Status FaultyFileSystem::finalName(File& file, std::string* name) {
  if (Status s = fault(FileOp::Stat, file.name() + ": cannot tell its name"); !s.ok()) return s;
  return inner_.finalName(file, name);
}

Status FaultyFileSystem::linkCount(File& file, uint64_t* count) {
  if (Status s = fault(FileOp::Stat, file.name() + ": cannot look at it"); !s.ok()) return s;
  return inner_.linkCount(file, count);
}

Status FaultyFileSystem::freeSpace(File& file, int64_t* bytes) {
  if (Status s = fault(FileOp::FreeSpace, file.name() + ": cannot measure the free space");
      !s.ok()) {
    return s;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // An armed fault wins over the pretended value, and 0 is a valid pretence: a full disk.
    if (pretendedFreeSpace_ >= 0) {
      *bytes = pretendedFreeSpace_;
      return Status::Ok();
    }
  }
  return inner_.freeSpace(file, bytes);
}

void FaultyFileSystem::close(File& file) { inner_.close(file); }

// Paths.

Status FaultyFileSystem::lookUp(const std::string& path, PathKind* kind) {
  if (hit(FileOp::LookUp)) {
    *kind = PathKind::Absent;
    return injected("cannot look it up");  // the caller names the path
  }
  return inner_.lookUp(path, kind);
}

Status FaultyFileSystem::stampAt(const std::string& path, FileStamp* stamp, bool* regular) {
  // Questions asked by path count as LookUp, where stamp() on an open file counts as Stat.
  if (Status s = fault(FileOp::LookUp, path + ": cannot look at it"); !s.ok()) return s;
  return inner_.stampAt(path, stamp, regular);
}

Status FaultyFileSystem::resolveLinks(const std::string& path, std::string* real) {
  if (Status s = fault(FileOp::LookUp, path + ": cannot look it up"); !s.ok()) return s;
  return inner_.resolveLinks(path, real);
}

Status FaultyFileSystem::isSymbolicLink(const std::string& path, bool* link) {
  *link = false;
  if (Status s = fault(FileOp::LookUp, path + ": cannot look it up"); !s.ok()) return s;
  return inner_.isSymbolicLink(path, link);
}

Status FaultyFileSystem::walkKind(const std::string& path, InWalk* kind) {
  if (Status s = fault(FileOp::LookUp, path + ": cannot look it up"); !s.ok()) return s;
  return inner_.walkKind(path, kind);
}

Status FaultyFileSystem::listFiles(const std::string& path, std::vector<std::string>* files,
                                   bool* isFolder) {
  if (Status s = fault(FileOp::List, path + ": cannot read the folder"); !s.ok()) {
    // The results are emptied so that a caller's earlier list cannot pass for this folder's.
    files->clear();
    *isFolder = false;
    return s;
  }
  return inner_.listFiles(path, files, isFolder);
}

Status FaultyFileSystem::isNewOrEmptyFolder(const std::string& path, bool* usable,
                                            std::string* why) {
  if (Status s = fault(FileOp::LookUp, path + ": cannot look it up"); !s.ok()) {
    *usable = false;
    return s;
  }
  return inner_.isNewOrEmptyFolder(path, usable, why);
}

Status FaultyFileSystem::listFolder(const std::string& path, bool* exists, bool stamps,
                                    FolderListing* listing) {
  if (Status s = fault(FileOp::List, path + ": cannot list the folder"); !s.ok()) {
    *exists = false;
    return s;
  }
  return inner_.listFolder(path, exists, stamps, listing);
}

Status FaultyFileSystem::createFolder(const std::string& path) {
  // Not logged, so losePower() leaves new folders in place.
  if (Status s = fault(FileOp::Folder, "cannot create the folder " + path); !s.ok()) return s;
  return inner_.createFolder(path);
}

Status FaultyFileSystem::rename(const std::string& from, const std::string& to) {
  if (Status s = fault(FileOp::Rename, from + ": cannot rename"); !s.ok()) return s;
  Status s = inner_.rename(from, to);
  if (s.ok()) record(Operation::Rename, from);
  if (s.ok()) noteRenaming({Renaming::Renamed, from, to, ""});
  return s;
}

Status FaultyFileSystem::remove(const std::string& path) {
  if (Status s = fault(FileOp::Rename, path + ": cannot remove"); !s.ok()) return s;
  std::string content;
  // The content must be read before the file goes, as losePower() writes it back from memory.
  // Without a power loss armed, the read is spared.
  if (keeping()) {
    std::ifstream in(path, std::ios::binary);
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  Status s = inner_.remove(path);
  if (s.ok()) record(Operation::Remove, path);
  if (s.ok()) noteRenaming({Renaming::Removed, path, "", std::move(content)});
  return s;
}

Status FaultyFileSystem::syncFolderOf(const std::string& path) {
  // Shares the Sync count with sync(), so an armed N-th sync may fall on a file or on a folder.
  if (Status s = fault(FileOp::Sync, path + ": cannot sync its folder"); !s.ok()) return s;
  Status s = inner_.syncFolderOf(path);
  if (s.ok()) record(Operation::FolderSync, path);
  if (s.ok()) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (keeping_) {
      // Changes of names become lasting through a sync of their folder, not of the file; entries
      // of other folders stay in the log.
      std::erase_if(renamings_,
                    [&](const Renaming& r) { return folderOf(r.path) == folderOf(path); });
    }
  }
  return s;
}

// Folders held open.

Status FaultyFileSystem::openFolder(const std::string& path, Folder* folder) {
  if (Status s = fault(FileOp::Folder, "cannot open the folder " + path); !s.ok()) return s;
  return inner_.openFolder(path, folder);
}

Status FaultyFileSystem::openChild(const Folder& parent, const std::string& component,
                                   std::string childName, Folder* child) {
  if (Status s = fault(FileOp::Folder, "cannot use the folder " + childName); !s.ok()) return s;
  return inner_.openChild(parent, component, std::move(childName), child);
}

Status FaultyFileSystem::contains(const Folder& folder, const std::string& name, bool* exists) {
  *exists = false;
  if (Status s = fault(FileOp::LookUp, folder.name() + "/" + name + ": cannot look it up");
      !s.ok()) {
    return s;
  }
  return inner_.contains(folder, name, exists);
}

Status FaultyFileSystem::createIn(const Folder& folder, const std::string& name, File* file) {
  // The calls on a held folder are neither recorded nor logged for undoing, and creating has a
  // kind of its own here, apart from create().
  if (Status s = fault(FileOp::Create, folder.name() + "/" + name + ": cannot create"); !s.ok()) {
    return s;
  }
  return inner_.createIn(folder, name, file);
}

Status FaultyFileSystem::openIn(const Folder& folder, const std::string& name, File* file) {
  if (Status s = fault(FileOp::Open, folder.name() + "/" + name + ": cannot open"); !s.ok()) {
    return s;
  }
  return inner_.openIn(folder, name, file);
}

Status FaultyFileSystem::removeLeftovers(const Folder& folder,
                                         const std::function<bool(const std::string&)>& isLeftover,
                                         long* removed) {
  *removed = 0;
  if (Status s = fault(FileOp::List, "cannot read the folder " + folder.name()); !s.ok()) return s;
  return inner_.removeLeftovers(folder, isLeftover, removed);
}

Status FaultyFileSystem::renameIn(const Folder& folder, const std::string& from,
                                  const std::string& to) {
  // Shares its count with rename(), so a power loss can strike just before it; once done, though,
  // losePower() does not take it back.
  if (Status s = fault(FileOp::Rename, folder.name() + "/" + from + ": cannot rename"); !s.ok()) {
    return s;
  }
  return inner_.renameIn(folder, from, to);
}

Status FaultyFileSystem::removeIn(const Folder& folder, const std::string& name) {
  if (Status s = fault(FileOp::Remove, folder.name() + "/" + name + ": cannot remove"); !s.ok()) {
    return s;
  }
  return inner_.removeIn(folder, name);
}

void FaultyFileSystem::close(Folder& folder) { inner_.close(folder); }

}  // namespace faults
