#include "archive/archive.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "archive/layout.h"
#include "archive/names.h"

namespace {

constexpr size_t kIndexChunk = 64 * 1024;

// The archive itself as a byte source.
class FileSource : public ByteSource {
 public:
  explicit FileSource(File& file) : file_(file) {}
  Status readAt(int64_t pos, void* buf, size_t len, size_t* got) override {
    return file_.readAt(pos, buf, len, got);
  }

 private:
  File& file_;
};

// Reads the index front to back through a buffer. A read past the end of
// the bytes yields false with an ok status; a failed read, false with the
// error.
class IndexReader {
 public:
  explicit IndexReader(ByteSource& source) : source_(source) { buf_.reserve(kIndexChunk); }

  int64_t position() const { return bufStart_ + static_cast<int64_t>(next_); }
  const Status& status() const { return status_; }

  // Back to the first byte, for a second pass.
  void rewind() {
    bufStart_ = 0;
    next_ = len_ = 0;
  }

  bool byte(uint8_t* out) {
    if (next_ == len_ && !refill()) return false;
    *out = buf_.data()[next_++];
    return true;
  }

  // Appends the next n bytes to *out, or passes over them where out is
  // null.
  bool bytes(size_t n, std::string* out) {
    while (n > 0) {
      if (next_ == len_ && !refill()) return false;
      size_t take = std::min(n, len_ - next_);
      if (out != nullptr) out->append(reinterpret_cast<const char*>(buf_.data() + next_), take);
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

  // The next n bytes where the buffer holds them all already, else null:
  // most records are read from the buffer in place.
  const uint8_t* peek(size_t n) const { return len_ - next_ >= n ? buf_.data() + next_ : nullptr; }
  void advance(size_t n) { next_ += n; }

 private:
  bool refill() {
    bufStart_ += static_cast<int64_t>(len_);
    next_ = 0;
    len_ = 0;
    if (!status_.ok()) return false;
    size_t got = 0;
    status_ = source_.readAt(bufStart_, buf_.data(), buf_.size(), &got);
    if (!status_.ok()) return false;
    len_ = got;
    return len_ > 0;
  }

  ByteSource& source_;
  BlockBuffer buf_;
  int64_t bufStart_ = 0;
  size_t next_ = 0;
  size_t len_ = 0;
  Status status_;
};

// Passes over the header, its end marker included: false where the
// index ends first.
bool skipHeader(IndexReader& in) {
  uint8_t b = 0;
  do {
    if (!in.byte(&b)) return false;
  } while (b != layout::kHeaderEnd);
  return true;
}

// Reads one file record of the directory named dirName into *entry: its
// fields' position and values and, where names is not null, the entry's
// whole name appended to *names. *nameLength is the length of the
// record's own part of the name. False where the index ends inside it.
bool readFileRecord(IndexReader& in, const std::string& dirName, std::string* names,
                    IndexEntry* entry, uint8_t* nameLength) {
  constexpr size_t kLongestRecord = 1 + 255 + 2 * 4;
  if (const uint8_t* p = in.peek(kLongestRecord)) {
    *nameLength = p[0];
    entry->indexPos = in.position() + 1 + *nameLength;
    entry->offset = layout::decodeFixed32(p + 1 + *nameLength);
    entry->size = layout::decodeFixed32(p + 5 + *nameLength);
    if (names != nullptr) {
      entry->nameAt = names->size();
      names->append(dirName);
      names->append(reinterpret_cast<const char*>(p + 1), *nameLength);
    }
    in.advance(kLongestRecord - 255 + *nameLength);
    return true;
  }
  entry->nameAt = names != nullptr ? names->size() : 0;
  if (names != nullptr) names->append(dirName);
  if (!in.byte(nameLength) || !in.bytes(*nameLength, names)) return false;
  entry->indexPos = in.position();
  return in.fixed32(&entry->offset) && in.fixed32(&entry->size);
}

// One pass over the index. With index null it only counts: its entries
// and the bytes of their names, so that the pass that keeps them can
// allocate each array once (every page the process touches first costs a
// fault, and arrays that grow by doubling touch about twice their size).
// Otherwise it appends the entries to *index, *index cleared on failure.
Status readIndex(IndexReader& in, Index* index, size_t* entries, size_t* nameBytes) {
  *entries = 0;
  *nameBytes = 0;
  const char* where = "before the end of the header";
  auto cut = [&]() {
    if (index != nullptr) *index = Index{};
    if (!in.status().ok()) return in.status().prefixed("cannot load the index: ");
    return Status::Error(Status::Code::Corrupt, "damaged index: the archive ends at byte " +
                                                    std::to_string(in.position()) + ", " + where);
  };
  if (!skipHeader(in)) return cut();

  std::string dirName;
  std::string* names = index != nullptr ? &index->names : nullptr;
  uint32_t dirRecord = 0;
  int64_t furthest = 0;  // from dataStart, which the index's end gives
  for (;;) {
    where = "inside a directory record";
    uint8_t dirNameLength = 0;
    uint8_t fileCount = 0;
    dirName.clear();
    if (!in.byte(&dirNameLength) || !in.bytes(dirNameLength, &dirName) || !in.byte(&fileCount)) {
      return cut();
    }
    if (fileCount == 0) break;  // the closing record
    where = "inside a file record";
    *entries += fileCount;
    for (int i = 0; i < fileCount; ++i) {
      IndexEntry entry;
      uint8_t nameLength = 0;
      if (!readFileRecord(in, dirName, names, &entry, &nameLength)) return cut();
      *nameBytes += dirNameLength + nameLength;
      if (index == nullptr) continue;
      entry.dirNameLength = dirNameLength;
      entry.nameLength = static_cast<uint16_t>(dirNameLength + nameLength);
      entry.dirRecord = dirRecord;
      if (entry.size > 0) {
        furthest = std::max(furthest, layout::kSectorSize * static_cast<int64_t>(entry.offset) +
                                          static_cast<int64_t>(entry.size));
      }
      index->entries.push_back(entry);
    }
    ++dirRecord;
  }
  if (index == nullptr) return Status::Ok();
  index->end = in.position();
  index->dataStart = index->end + layout::paddingToSector(index->end);
  index->dataEnd = index->dataStart + furthest;
  return Status::Ok();
}

}  // namespace


Status loadIndex(ByteSource& source, Index* index) {
  *index = Index{};
  IndexReader in(source);
  size_t entries = 0, nameBytes = 0;
  Status s = readIndex(in, nullptr, &entries, &nameBytes);
  if (!s.ok()) return s;
  // The second pass reads what the first counted; where the bytes changed
  // in between, the arrays grow as they must.
  index->entries.reserve(entries);
  index->names.reserve(nameBytes);
  in.rewind();
  return readIndex(in, index, &entries, &nameBytes);
}

Status Archive::open(const std::string& path, File::Access access) {
  index_ = Index{};
  if (path.empty()) return Status::Error(Status::Code::NotFound, "an empty name names no archive");
  return file_.openArchive(fs_, path, access);
}

Status Archive::loadIndex() {
  FileSource source(file_);
  Status s = ::loadIndex(source, &index_);
  if (s.ok()) s = file_.identity(&identity_);
  if (!s.ok()) index_ = Index{};
  // A read error names the archive itself; damage is the index's.
  return s.code() == Status::Code::Corrupt ? s.prefixed(path() + ": ") : s;
}

Status Archive::length(int64_t* length) { return file_.size(length); }

Status Archive::finalName(std::string* name) { return file_.finalName(name); }

Status Archive::linkCount(uint64_t* count) { return file_.linkCount(count); }

Status Archive::appendPosition(int64_t length, int64_t* at) const {
  if (length < index_.end) {
    return Status::Error(Status::Code::Corrupt,
                         path() + ": the archive is " + std::to_string(length) +
                             " bytes long, shorter than its index (" + std::to_string(index_.end) +
                             " bytes): another program has cut it since it was loaded");
  }
  *at = std::max(length + layout::paddingToSector(length), index_.dataStart);
  return Status::Ok();
}

Status Archive::appendReplacement(File& source, int64_t end, int64_t at, int64_t limit,
                                  int64_t* bytes, const std::function<void(int64_t)>& onCopied,
                                  Fingerprinter* fingerprinter) {
  *bytes = 0;
  // The window of fingerprint reads stays: it ends at or before end, and
  // nothing here writes before end.
  // appendPosition leaves less than a sector before the data.
  if (at < end || at - end >= layout::kSectorSize) {
    return Status::IOError(path() + ": no data can go at byte " + std::to_string(at) +
                           " of an archive of " + std::to_string(end) + " bytes");
  }
  Status s =
      copyBetween(source, 0, file_, at, limit, layout::kSectorSize, copyBuffer_, bytes, onCopied,
                  fingerprinter);
  if (!s.ok() || *bytes == 0) return s;  // an empty file fills no gap either
  return writeZeros(file_, end, at - end);
}

Status Archive::writeFields(int64_t indexPos, const EntryFields& fields) {
  uint8_t bytes[layout::kFieldsSize];
  fields.encode(bytes);
  windowAt_ = -1;
  return file_.writeAt(indexPos, bytes, layout::kFieldsSize);
}

Status Archive::sync() { return file_.sync(); }

Status Archive::cutBack(int64_t length) {
  windowAt_ = -1;
  return file_.truncate(length);
}

Status Archive::holdsSameBytes(const IndexEntry& entry, File& source, int64_t sourceSize,
                               int64_t length, bool* same) {
  *same = false;
  const int64_t size = static_cast<int64_t>(entry.size);
  const int64_t position = dataPosition(entry);
  if (sourceSize != size || position + size > length) return Status::Ok();
  return compareBetween(source, 0, file_, position, size, copyBuffer_, compareBuffer_, same);
}

Status Archive::sameData(int64_t a, int64_t b, int64_t size, bool* same) {
  if (a == b) {
    *same = true;
    return Status::Ok();
  }
  return compareBetween(file_, a, file_, b, size, copyBuffer_, compareBuffer_, same);
}

Status Archive::fingerprintOf(const IndexEntry& entry, int64_t length, Fingerprint* fingerprint) {
  const int64_t from = dataPosition(entry);
  const int64_t size = static_cast<int64_t>(entry.size);
  auto ended = [&](int64_t at) {
    return Status::IOError(path() + ": the archive ended at byte " + std::to_string(at) +
                           ", inside the data of " + shownName(std::string(nameOf(entry)), true));
  };
  // Empty data is the same wherever its entry points.
  if (size > 0 && from + size > length) return ended(length);
  // Small entries lie side by side in index order: one read of the bytes
  // from an entry on serves the ones after it.
  if (size == 0) {
    *fingerprint = ::fingerprintOf("", 0);
    return Status::Ok();
  }
  if (size <= kWindowSize) {
    // No window (windowAt_ -1), or not all of the data in it.
    if (windowAt_ < 0 || from < windowAt_ || from + size > windowAt_ + windowLength_) {
      window_.reserve(kWindowSize);
      size_t got = 0;
      windowAt_ = -1;
      const size_t want = static_cast<size_t>(std::min<int64_t>(kWindowSize, length - from));
      Status s = file_.readAt(from, window_.data(), want, &got);
      if (!s.ok()) return s;
      windowAt_ = from;
      windowLength_ = static_cast<int64_t>(got);
      if (windowLength_ < size) return ended(from + windowLength_);
    }
    *fingerprint = ::fingerprintOf(window_.data() + (from - windowAt_), static_cast<size_t>(size));
    return Status::Ok();
  }
  // Blocks that stay in the processor's cache between the read and the
  // hash.
  constexpr size_t kChunk = size_t{256} << 10;
  compareBuffer_.reserve(kChunk);
  Fingerprinter hash;
  for (int64_t done = 0; done < size;) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(kChunk, size - done));
    size_t got = 0;
    Status s = file_.readAt(from + done, compareBuffer_.data(), want, &got);
    if (!s.ok()) return s;
    if (got != want) return ended(from + done + static_cast<int64_t>(got));
    hash.add(compareBuffer_.data(), got);
    done += static_cast<int64_t>(got);
  }
  *fingerprint = hash.result();
  return Status::Ok();
}

Status Archive::read(int64_t pos, void* buf, size_t len, size_t* got) {
  return file_.readAt(pos, buf, len, got);
}

Status Archive::copyEntry(const IndexEntry& entry, File& dest) {
  return copyEntry(entry, dest, copyBuffer_);
}

Status Archive::copyEntry(const IndexEntry& entry, File& dest, BlockBuffer& buffer) {
  int64_t copied = 0;
  int64_t from = dataPosition(entry);
  Status s = copyBetween(file_, from, dest, 0, entry.size, 1, buffer, &copied);
  if (s.ok() && copied < static_cast<int64_t>(entry.size)) {
    s = Status::IOError(path() + ": the archive ended at byte " + std::to_string(from + copied));
  }
  return s;
}
