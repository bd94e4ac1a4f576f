/*
 * Loads an archive's index into memory, then appends replacement data behind it and rewrites
 * single index fields in place. The constructor does all the loading through readTable, which sets
 * state, entries, indexEnd and dataStart that the other methods rely on. To replace an entry, a
 * caller takes the length from eof, turns it into a position with appendPosition, copies with
 * writeFile and only then points the index at the new data with modifIndex. None of these writes
 * updates entries.
 */
#include "archive/archive.h"

#include <algorithm>
#include <utility>

#include "archive/layout.h"
#include "archive/names.h"

namespace {

constexpr size_t kIndexChunk = 64 * 1024;
constexpr uint8_t kZeros[layout::kSectorSize] = {};

// Reads the index front to back through a buffer. A read past the end of
// the archive yields false with an ok status; a failed read, false with the
// error.
class IndexReader {
 public:
  explicit IndexReader(File& file) : file_(file), buf_(kIndexChunk) {}

  // The archive position of the next unread byte, not of the last read from disk: with bufStart_
  // 65536 and next_ 10 it is 65546. readTable takes indexPos and indexEnd from it.
  int64_t position() const { return bufStart_ + static_cast<int64_t>(next_); }
  const Status& status() const { return status_; }

  bool byte(uint8_t* out) {
    if (next_ == len_ && !refill()) return false;
    *out = buf_[next_++];
    return true;
  }

  // A string may straddle two buffers, so it is gathered piece by piece. Zero bytes succeed
  // without a read, even at the end of the archive.
  bool bytes(size_t n, std::string* out) {
    out->clear();
    while (n > 0) {
      if (next_ == len_ && !refill()) return false;
      size_t take = std::min(n, len_ - next_);
      out->append(reinterpret_cast<const char*>(buf_.data() + next_), take);
      next_ += take;
      n -= take;
    }
    return true;
  }

  bool fixed32(uint32_t* out) {
    uint8_t raw[4];
    for (uint8_t& b : raw) {
      if (!byte(&b)) return false;
    }
    *out = layout::decodeFixed32(raw);
    return true;
  }

 private:
  // Call it only when the buffer is used up, or unread bytes are skipped. bufStart_ moves on
  // before the read, so position() stays right when nothing more comes: after 100 bytes read and
  // consumed it is still 100. After a failed read it tries no other, and the first error stays.
  bool refill() {
    bufStart_ += static_cast<int64_t>(len_);
    next_ = 0;
    len_ = 0;
    if (!status_.ok) return false;
    size_t got = 0;
    status_ = file_.readAt(bufStart_, buf_.data(), buf_.size(), &got);
    if (!status_.ok) return false;
    len_ = got;
    return len_ > 0;
  }

  File& file_;
  std::vector<uint8_t> buf_;
  int64_t bufStart_ = 0;
  size_t next_ = 0;
  size_t len_ = 0;
  Status status_;
};

}  // namespace

QXBFunctionArchive::QXBFunctionArchive(std::string path, File::Access access)
    : archivePath(std::move(path)), access_(access) {
  readTable();
}

// Position 100 is 4 past a boundary and gives 12; position 96 gives a full 16, which the
// comparison turns into 0.
int64_t QXBFunctionArchive::deltaHexaSector(int64_t position) {
  int64_t d = layout::kSectorSize - position % layout::kSectorSize;
  return d < layout::kSectorSize ? d : 0;
}

void QXBFunctionArchive::readTable() {
  bool busy = false;
  Status opened = archiveStream.openArchive(archivePath, &busy, access_);
  if (!opened.ok) {
    state = busy ? State::Busy : State::CannotOpen;
    loadError = opened;
    dataStart = -1;
    return;
  }

  IndexReader in(archiveStream);
  const char* where = "before the end of the header";
  // Drops the records read so far, so a damaged index never shows as a shorter valid one. It sees
  // where by reference, so the message names the stage reached at the time of the call.
  auto cut = [&]() {
    entries.clear();
    state = State::Damaged;
    if (!in.status().ok) {
      loadError = Status::Error("cannot load the index: " + in.status().message);
    } else {
      loadError = Status::Error("damaged index: the archive ends at byte " +
                                std::to_string(in.position()) + ", " + where);
    }
  };

  uint8_t b = 0;
  // The header's content is skipped, not checked: the records start right after the first
  // kHeaderEnd byte.
  do {
    if (!in.byte(&b)) return cut();
  } while (b != layout::kHeaderEnd);

  std::string dirName;
  std::string fileName;
  for (;;) {
    where = "inside a directory record";
    uint8_t dirNameLength = 0;
    uint8_t fileCount = 0;
    if (!in.byte(&dirNameLength) || !in.bytes(dirNameLength, &dirName) || !in.byte(&fileCount)) {
      return cut();
    }
    // A count of zero ends the index whatever name came before it, so a directory without files
    // cannot be stored.
    if (fileCount == 0) break;  // the closing record
    where = "inside a file record";
    for (int i = 0; i < fileCount; ++i) {
      fileInfo record;
      uint8_t nameLength = 0;
      if (!in.byte(&nameLength) || !in.bytes(nameLength, &fileName)) return cut();
      // Must come after the name and before the offset is read: modifIndex and restoreFields write
      // exactly here.
      record.indexPos = in.position();
      if (!in.fixed32(&record.offset) || !in.fixed32(&record.size)) return cut();
      record.dirName = dirName;
      record.fileName = fileName;
      entries.push_back(std::move(record));
    }
  }
  indexEnd = in.position();
  dataStart = indexEnd + deltaHexaSector(indexEnd);
  // Kept so that writeFile can recognise the archive when a replacement path leads to it.
  Status s = archiveStream.identity(&identity_);
  if (!s.ok) {
    entries.clear();
    state = State::CannotOpen;
    loadError = s;
    return;
  }
  state = State::Loaded;
}

// The cast keeps the product in 64 bits, past what a 32-bit offset times the sector size would
// hold. With dataStart 112, offset 3 gives byte 160.
int64_t QXBFunctionArchive::dataPosition(const fileInfo& record) const {
  return dataStart + layout::kSectorSize * static_cast<int64_t>(record.offset);
}

// With indexEnd 100 and dataStart 112, a length of 100 gives 112 and a length of 130 gives 144,
// which is sector offset 2.
Status QXBFunctionArchive::appendPosition(int64_t length, int64_t* at) const {
  if (length < indexEnd) {
    return Status::Error(archivePath + ": the archive is " + std::to_string(length) +
                         " bytes long, shorter than its index (" + std::to_string(indexEnd) +
                         " bytes): another program has cut it since it was loaded");
  }
  *at = std::max(length + deltaHexaSector(length), dataStart);
  return Status::Ok();
}

Status QXBFunctionArchive::eof(int64_t* length) {
  Status s = archiveStream.size(length);
  if (!s.ok) return Status::Error(archivePath + ": " + s.message);
  return s;
}

// Makes its checks on the source before the first write, then copies the data, then fills the gap
// in front of it. The index is not touched, so the old entry stays in force until modifIndex is
// called.
CopyResult QXBFunctionArchive::writeFile(const std::string& sourcePath, int64_t end, int64_t at) {
  CopyResult result;
  auto fail = [&](const std::string& file, const Status& s) {
    result.outcome = CopyResult::Failed;
    result.message = file + ": " + s.message;
    return result;
  };

  const std::string shown = escapeName(sourcePath, true);
  // The gap before the data is less than a sector (appendPosition), so it
  // comes from one sector of zeros.
  if (at < end || at - end >= layout::kSectorSize) {
    return fail(archivePath, Status::Error("no data can go at byte " + std::to_string(at) +
                                           " of an archive of " + std::to_string(end) + " bytes"));
  }

  File source;
  bool regular = false;
  Status s = source.openReplacement(sourcePath, &regular);
  if (!s.ok) return fail(shown, s);
  if (!regular) {
    result.outcome = CopyResult::NotRegular;
    return result;
  }
  FileIdentity identity;
  s = source.identity(&identity);
  if (!s.ok) return fail(shown, s);
  // A link to the archive would copy the growing archive into itself.
  if (identity == identity_) {
    return fail(shown, Status::Error("it is the archive " + archivePath +
                                     " itself, under another name"));
  }
  int64_t sourceSize = 0;
  s = source.size(&sourceSize);
  if (!s.ok) return fail(shown, s);
  auto tooLarge = [&](int64_t n) {
    return fail(shown, Status::Error("too large for an archive entry (" + std::to_string(n) +
                                          " bytes or more; the limit is " +
                                          std::to_string(layout::kFieldLimit - 1) + ")"));
  };
  if (sourceSize >= layout::kFieldLimit) return tooLarge(sourceSize);

  // Up to the limit and no further: a file that has grown to it since it
  // was measured is refused too.
  int64_t count = 0;
  bool sourceFailed = false;
  int64_t filled = 0;
  // The -1 reads the source on from its current position. Stopping at kFieldLimit, one byte more
  // than an entry may hold, is what lets the next check tell a file that is too large from one
  // that just fits.
  s = copyBetween(source, -1, archiveStream, at, layout::kFieldLimit, copyBuffer_, &count,
                  &sourceFailed, &filled);
  if (!s.ok) return fail(sourceFailed ? shown : archivePath, s);
  if (count >= layout::kFieldLimit) return tooLarge(count);

  if (count > 0 && at > end) {
    // The gap up to the sector boundary where the data starts. An empty
    // file fills nothing: the archive stays as it was.
    s = archiveStream.writeAt(end, kZeros, static_cast<size_t>(at - end));
    if (!s.ok) return fail(archivePath, s);
  }
  result.outcome = CopyResult::Copied;
  result.count = count;
  // With at 144, 20 bytes copied and 12 bytes of fill, the end is 176. Where the copy could add no
  // fill it is 164, and fillSector can write the rest.
  result.end = at + count + filled;
  return result;
}

Status QXBFunctionArchive::fillSector(int64_t end) {
  int64_t d = deltaHexaSector(end);
  if (d == 0) return Status::Ok();
  Status s = archiveStream.writeAt(end, kZeros, static_cast<size_t>(d));
  if (!s.ok) return Status::Error(archivePath + ": " + s.message);
  return s;
}

// Both fields go out in one writeAt call, offset first. They have a fixed size, so nothing else in
// the index moves and the indexPos of other records stays valid.
Status QXBFunctionArchive::modifIndex(const fileInfo& record) {
  uint8_t fields[layout::kFieldsSize];
  layout::encodeFixed32(fields, record.offset);
  layout::encodeFixed32(fields + layout::kOffsetFieldSize, record.size);
  return restoreFields(record.indexPos, fields);
}

Status QXBFunctionArchive::restoreFields(int64_t indexPos, const uint8_t* fields) {
  Status s = archiveStream.writeAt(indexPos, fields, layout::kFieldsSize);
  if (!s.ok) return Status::Error(archivePath + ": " + s.message);
  return s;
}

Status QXBFunctionArchive::sync() {
  Status s = archiveStream.sync();
  if (!s.ok) return Status::Error(archivePath + ": " + s.message);
  return s;
}

Status QXBFunctionArchive::cutBack(int64_t length) {
  Status s = archiveStream.truncate(length);
  if (!s.ok) return Status::Error(archivePath + ": " + s.message);
  return s;
}

void QXBFunctionArchive::close() { archiveStream.close(); }
