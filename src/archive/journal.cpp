#include "archive/journal.h"

#include <algorithm>

#include "archive/name_rules.h"
#include "archive/paths.h"

void JournalFile::load() {
  file_.close();
  contents_ = JournalContents{};
  // A link at the journal's path would have records written wherever it
  // points, and a dangling one would be taken for no journal at all.
  bool link = false;
  Status s = fs_->isSymbolicLink(path_, &link);
  if (s.ok() && link) {
    contents_.reading = JournalContents::Reading::Unreadable;
    contents_.problem =
        "it is a symbolic link, not a journal: repack keeps its journal in a file "
        "of its own (move the link away)";
    return;
  }
  pending_ = false;
  File file;
  // Read only: unpack reads it on a disk it may not write to.
  if (s.ok()) s = file.openForUpdate(*fs_, path_, File::Access::Read);
  if (s.code() == Status::Code::NotFound) {
    adoptBegun(JournalContents::Reading::Absent);
    return;
  }
  if (s.code() == Status::Code::NotRegular) {
    s = Status::Error(s.code(), "it is not a file (a folder, a device): move it away");
  }
  std::string bytes;
  if (s.ok()) s = file.readAll(&bytes);
  if (!s.ok()) {
    contents_.reading = JournalContents::Reading::Unreadable;
    contents_.problem = s.message();
    return;
  }
  contents_ = parseJournal(bytes);
  if (contents_.reading == JournalContents::Reading::Empty) {
    adoptBegun(JournalContents::Reading::Empty);
  }
}

void JournalFile::adoptBegun(JournalContents::Reading over) {
  // A journal written whole but killed before it took its name (a stale
  // one moved aside for it, or the empty file it replaces): only a plain
  // file of ours, of one name, a header of this version and no record.
  bool link = true;
  if (!fs_->isSymbolicLink(beginPath(), &link).ok() || link) return;
  File begun;
  int64_t size = 0;
  uint64_t names = 0;
  if (!begun.openForUpdate(*fs_, beginPath(), File::Access::Read).ok() || !begun.size(&size).ok() ||
      !begun.linkCount(&names).ok() || names != 1 || size > int64_t{1} << 20) {
    return;
  }
  std::string bytes(static_cast<size_t>(size), '\0');
  size_t got = 0;
  if (!begun.readAt(0, bytes.data(), bytes.size(), &got).ok()) return;
  bytes.resize(got);
  JournalContents c = parseJournal(bytes);
  if (c.reading != JournalContents::Reading::Whole || c.version != layout::kJournalVersion ||
      !c.records.empty() || c.tornTail()) {
    return;
  }
  contents_ = std::move(c);
  pending_ = true;
  pendingOver_ = over;
}

void JournalFile::forgetBegun() {
  if (!pending_) return;
  contents_ = JournalContents{};
  contents_.reading = pendingOver_;
  pending_ = false;
}

namespace {

// Removes what a kill left at path, where anything is there.
void removeLeftover(FileSystem& fs, const std::string& path) {
  PathKind kind = PathKind::Absent;
  if (fs.lookUp(path, &kind).ok() && kind != PathKind::Absent) (void)fs.remove(path);
}

}  // namespace

Status JournalFile::putInPlace(const std::string& header, Room room, const std::string& asideTo) {
  const std::string begin = beginPath();
  // A journal a kill left there before it took its name: never taken,
  // since its name was there all along.
  removeLeftover(*fs_, begin);
  Status s = file_.create(*fs_, begin);
  if (s.code() == Status::Code::AlreadyExists) {
    return Status::IOError(begin +
                           " is in the way (a folder, or a file that cannot be removed): "
                           "move it away");
  }
  if (s.ok()) s = file_.writeAt(0, header.data(), header.size());
  if (s.ok()) s = file_.sync();
  file_.close();
  if (s.ok() && room != Room::Free) {
    // Whole on the disk before what stands at path_ goes: a kill in
    // between leaves both, and load() reads the one at path_.
    s = fs_->syncFolderOf(begin);
    if (s.ok()) s = room == Room::Empty ? fs_->remove(path_) : fs_->rename(path_, asideTo);
    if (!s.ok()) {
      removeLeftover(*fs_, begin);
      return s;
    }
    // path_ is clear: from here on the journal under begin is kept,
    // whatever fails, and load() takes it.
    s = fs_->syncFolderOf(path_);
  }
  if (s.ok()) s = fs_->rename(begin, path_);
  if (s.ok()) s = fs_->syncFolderOf(path_);
  if (!s.ok() && room == Room::Free) {
    // Not a journal yet: nothing of the run was appended.
    removeLeftover(*fs_, begin);
    return s;
  }
  contents_ = parseJournal(header);
  if (!s.ok()) {
    // The next write gives it its name (openForWriting), or the next
    // command takes it from where it was written.
    pending_ = true;
    pendingOver_ = JournalContents::Reading::Absent;
    return Status::Ok();
  }
  pending_ = false;
  return file_.openForUpdate(*fs_, path_);
}

Status JournalFile::create(int64_t originalLength, JournalBeginning beginning) {
  // An empty file is what a repack before 1.2.0 cut short as it made its
  // journal left, or another program: the archive beside it is not known
  // to be the one the user began with.
  const bool empty = contents_.reading == JournalContents::Reading::Empty;
  if (empty) beginning.flags |= layout::kBegunInEmptyFile;
  beginning.begunAt = secondsNow();
  return putInPlace(encodeJournalHeader(originalLength, layout::kJournalVersion, beginning),
                    empty ? Room::Empty : Room::Free);
}

Status JournalFile::openForWriting() {
  if (file_.isOpen()) return Status::Ok();
  if (pending_) {
    // Its name first: the journal read from where it was written whole
    // (in place of the empty file it replaces).
    Status s = pendingOver_ == JournalContents::Reading::Empty ? fs_->remove(path_) : Status::Ok();
    if (s.ok()) s = fs_->rename(beginPath(), path_);
    if (s.ok()) s = fs_->syncFolderOf(path_);
    if (!s.ok()) return s;
    pending_ = false;
  }
  return file_.openForUpdate(*fs_, path_);
}

Status JournalFile::append(const JournalRecord& record) {
  // Only after a journal read whole: anything else would be written over.
  if (contents_.reading != JournalContents::Reading::Whole) {
    return Status::IOError(path_ + ": it was not read whole, so nothing is written to it");
  }
  Status s = openForWriting();
  if (!s.ok()) return s;
  const int64_t start = contents_.validEnd;
  // A journal keeps the version it was created with.
  const std::string encoded = encodeJournalRecord(record, contents_.version);
  const int64_t end = start + static_cast<int64_t>(encoded.size());
  // A torn tail is written over: it was never a record.
  s = file_.writeAt(start, encoded.data(), encoded.size());
  if (s.ok() && contents_.fileLength > end) s = file_.truncate(end);
  if (s.ok()) s = file_.sync();
  if (!s.ok()) {
    // What this call wrote is not a record: take it back where we can.
    if (file_.truncate(start).ok()) (void)file_.sync();
    return s;
  }
  contents_.starts.push_back(start);
  contents_.records.push_back(record);
  contents_.validEnd = end;
  contents_.fileLength = end;
  return Status::Ok();
}

Status JournalFile::keepFirst(size_t n) {
  JournalContents& c = contents_;
  if (c.reading != JournalContents::Reading::Whole) {
    return Status::IOError(path_ + ": it was not read whole, so nothing is cut from it");
  }
  if (n >= c.records.size() && !c.tornTail()) return Status::Ok();
  const int64_t end = n < c.starts.size() ? c.starts[n] : c.validEnd;
  Status s = openForWriting();
  if (s.ok()) s = file_.truncate(end);
  if (s.ok()) s = file_.sync();
  if (!s.ok()) return s;
  c.records.resize(std::min(n, c.records.size()));
  c.starts.resize(c.records.size());
  c.validEnd = end;
  c.fileLength = end;
  return Status::Ok();
}

Status JournalFile::remove() {
  file_.close();
  Status s = fs_->remove(pending_ ? beginPath() : path_);
  // Nor may one that a kill left before it took its name outlive it.
  if (s.ok() && !pending_) removeLeftover(*fs_, beginPath());
  if (s.ok()) s = fs_->syncFolderOf(path_);
  if (s.ok()) contents_ = JournalContents{};
  return s;
}

Status JournalFile::setAside(std::string* to, int64_t originalLength, JournalBeginning beginning) {
  // A journal read from where it was written whole takes its name first.
  Status s = pending_ ? openForWriting() : Status::Ok();
  file_.close();
  if (!s.ok()) return s;
  // The first name free, said in the new journal's header before the old
  // one takes it.
  for (int n = 1;; ++n) {
    *to = path_ + ".stale" + (n == 1 ? "" : "." + std::to_string(n));
    PathKind kind = PathKind::Absent;
    s = fs_->lookUp(*to, &kind);
    if (!s.ok()) return s.prefixed(*to + ": ");
    if (kind == PathKind::Absent) break;
  }
  size_t at = to->size();
  while (at > 0 && !isPathSeparator((*to)[at - 1])) --at;
  beginning.setAside = to->substr(at);
  beginning.begunAt = secondsNow();
  // Written whole first: a kill from here on leaves the old journal in
  // place, or the new one under beginPath(), which load() takes.
  return putInPlace(encodeJournalHeader(originalLength, layout::kJournalVersion, beginning),
                    Room::Aside, *to);
}
