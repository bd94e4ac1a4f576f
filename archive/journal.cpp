/*
 * Keeps a checksummed header and a run of checksummed records in one file, and mirrors them in
 * memory. Loading reads the whole file and hands the bytes to the parser, which stops at the first
 * record that fails its checks. The end of the last good record, validEnd_, is where appends write
 * and where cuts fall back to. The mutating methods change the disk first and sync it, and update
 * the record lists only once that has succeeded. Load or parse comes first, because it sets the
 * path the others use.
 */
#include "archive/journal.h"

#include <algorithm>
#include <cstring>

namespace layout {

// The standard reflected CRC-32, one table lookup per byte; the ASCII text 123456789 gives
// 0xCBF43926. The table is built on the first call and kept.
uint32_t crc32(const uint8_t* data, size_t n) {
  static const auto table = [] {
    struct Table {
      uint32_t v[256];
    } t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t.v[i] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) c = table.v[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

}  // namespace layout

namespace {

// The checksum at byte 16 covers the 16 bytes before it: magic, version and original length.
std::string encodeHeader(int64_t originalLength) {
  uint8_t h[layout::kJournalHeaderSize];
  std::memcpy(h, layout::kJournalMagic, 4);
  layout::encodeFixed32(h + 4, layout::kJournalVersion);
  layout::encodeFixed64(h + 8, static_cast<uint64_t>(originalLength));
  layout::encodeFixed32(h + 16, layout::crc32(h, 16));
  return std::string(reinterpret_cast<char*>(h), sizeof h);
}

// The checksum comes last and covers everything before it, the size and the field count included,
// so a record cut short at any point fails to decode.
std::string encodeRecord(const JournalRecord& r) {
  const size_t size = layout::kRecordFixedSize + r.fields.size() * layout::kFieldChangeSize;
  std::string out(size, '\0');
  uint8_t* p = reinterpret_cast<uint8_t*>(out.data());
  layout::encodeFixed32(p, static_cast<uint32_t>(size));
  layout::encodeFixed32(p + 4, static_cast<uint32_t>(r.kind));
  layout::encodeFixed64(p + 8, static_cast<uint64_t>(r.lengthBefore));
  layout::encodeFixed64(p + 16, static_cast<uint64_t>(r.lengthAfter));
  layout::encodeFixed32(p + 24, static_cast<uint32_t>(r.fields.size()));
  uint8_t* f = p + 28;
  for (const FieldChange& c : r.fields) {
    layout::encodeFixed64(f, static_cast<uint64_t>(c.position));
    std::memcpy(f + 8, c.before, layout::kFieldsSize);
    std::memcpy(f + 8 + layout::kFieldsSize, c.after, layout::kFieldsSize);
    f += layout::kFieldChangeSize;
  }
  layout::encodeFixed32(f, layout::crc32(p, size - 4));
  return out;
}

// Decodes the record at the start of bytes (n of them): false when it is not
// whole or its CRC-32 does not hold.
bool decodeRecord(const uint8_t* p, size_t n, JournalRecord* r, size_t* size) {
  // The size and the count are read from the fixed part, so that many bytes must be there first.
  // This also ends the scan when no bytes are left.
  if (n < layout::kRecordFixedSize) return false;
  *size = layout::decodeFixed32(p);
  uint32_t count = layout::decodeFixed32(p + 24);
  // The order matters: the size is bounded by n before the checksum is read at its end. The
  // product is taken in 64 bits so that a huge count cannot wrap round to a matching size, and the
  // resize below stays bounded by the bytes at hand.
  if (*size > n || *size < layout::kRecordFixedSize ||
      *size != layout::kRecordFixedSize + uint64_t{count} * layout::kFieldChangeSize ||
      layout::decodeFixed32(p + *size - 4) != layout::crc32(p, *size - 4)) {
    return false;
  }
  uint32_t kind = layout::decodeFixed32(p + 4);
  // A kind outside 1 to 3 ends the list of records just as a bad checksum does.
  if (kind < 1 || kind > 3) return false;
  r->kind = static_cast<JournalRecord::Kind>(kind);
  r->lengthBefore = static_cast<int64_t>(layout::decodeFixed64(p + 8));
  r->lengthAfter = static_cast<int64_t>(layout::decodeFixed64(p + 16));
  r->fields.resize(count);
  const uint8_t* f = p + 28;
  for (FieldChange& c : r->fields) {
    c.position = static_cast<int64_t>(layout::decodeFixed64(f));
    std::memcpy(c.before, f + 8, layout::kFieldsSize);
    std::memcpy(c.after, f + 8 + layout::kFieldsSize, layout::kFieldsSize);
    f += layout::kFieldChangeSize;
  }
  return true;
}

}  // namespace

Status Journal::load(const std::string& path) {
  *this = Journal{};
  path_ = path;
  File file;
  // Read only: unpack reads it on a disk it may not write to.
  Status s = file.openForUpdate(path, File::Access::Read);
  // The path is already set here and exists_ is still false, so a later append creates the
  // journal.
  if (s.code() == Status::Code::NotFound) return s;
  if (s.ok()) s = file.size(&fileLength_);
  std::string bytes;
  if (s.ok()) {
    bytes.resize(static_cast<size_t>(fileLength_));
    size_t got = 0;
    s = file.readAt(0, bytes.data(), bytes.size(), &got);
    bytes.resize(got);
  }
  if (!s.ok()) return s;
  return parse(path, bytes);
}

Status Journal::parse(const std::string& path, const std::string& bytes) {
  *this = Journal{};
  path_ = path;
  fileLength_ = static_cast<int64_t>(bytes.size());
  // Set before the header is checked: a Corrupt journal still counts as existing, with no records.
  exists_ = true;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());
  if (bytes.size() < layout::kJournalHeaderSize || std::memcmp(p, layout::kJournalMagic, 4) != 0 ||
      layout::decodeFixed32(p + 16) != layout::crc32(p, 16)) {
    return Status::Error(Status::Code::Corrupt, path + ": not a journal of repack");
  }
  // Checked after the checksum, so a damaged version number is reported as corruption, not as an
  // unknown version.
  if (layout::decodeFixed32(p + 4) != layout::kJournalVersion) {
    return Status::Error(Status::Code::Corrupt, path + ": a journal of version " +
                                                    std::to_string(layout::decodeFixed32(p + 4)) +
                                                    ", which this repack does not know");
  }
  originalLength_ = static_cast<int64_t>(layout::decodeFixed64(p + 8));
  size_t at = layout::kJournalHeaderSize;
  for (;;) {
    JournalRecord r;
    size_t size = 0;
    if (!decodeRecord(p + at, bytes.size() - at, &r, &size)) break;
    starts_.push_back(static_cast<int64_t>(at));
    records_.push_back(std::move(r));
    at += size;
  }
  // Whatever lies beyond this point is the torn tail.
  validEnd_ = static_cast<int64_t>(at);
  return Status::Ok();
}

Status Journal::append(const JournalRecord& record, int64_t originalLength) {
  File file;
  bool created = !exists_;
  Status s = created ? file.create(path_) : file.openForUpdate(path_);
  if (!s.ok()) return s;
  std::string bytes;
  if (created) {
    originalLength_ = originalLength;
    bytes = encodeHeader(originalLength);
    validEnd_ = 0;
  }
  // For a new journal the record starts right behind the header; otherwise bytes is still empty
  // and it starts at validEnd_.
  const int64_t start = validEnd_ + static_cast<int64_t>(bytes.size());
  const std::string encoded = encodeRecord(record);
  bytes += encoded;
  // A torn tail is written over: it was never a record.
  s = file.writeAt(validEnd_, bytes.data(), bytes.size());
  // A torn tail can be longer than the new record. With validEnd_ at 100, a file of 180 bytes and
  // a record of 56, bytes 156 to 179 would stay behind it.
  if (s.ok() && tornTail()) s = file.truncate(validEnd_ + static_cast<int64_t>(bytes.size()));
  if (s.ok()) s = file.sync();
  if (s.ok() && created) s = syncFolderOf(path_);
  if (!s.ok()) {
    // What this call wrote is not a record: take it back where we can.
    file.close();
    if (created) {
      (void)removePath(path_);
    } else {
      // validEnd_ has not moved yet, so this cuts back to the last whole record.
      File again;
      if (again.openForUpdate(path_).ok() && again.truncate(validEnd_).ok()) (void)again.sync();
    }
    return s;
  }
  exists_ = true;
  starts_.push_back(start);
  records_.push_back(record);
  validEnd_ = start + static_cast<int64_t>(encoded.size());
  fileLength_ = validEnd_;
  return Status::Ok();
}

Status Journal::keepFirst(size_t n) {
  if (n >= records_.size() && !tornTail()) return Status::Ok();
  // The start of record n is the end of the first n. With records starting at 20, 76 and 132,
  // keeping one cuts the file at 76; keeping none leaves the header alone.
  int64_t end = n < starts_.size() ? starts_[n] : validEnd_;
  File file;
  Status s = file.openForUpdate(path_);
  if (s.ok()) s = file.truncate(end);
  if (s.ok()) s = file.sync();
  if (!s.ok()) return s;
  // The minimum matters when n exceeds the count and only a torn tail is dropped: a plain resize
  // would add blank records.
  records_.resize(std::min(n, records_.size()));
  starts_.resize(records_.size());
  validEnd_ = end;
  fileLength_ = end;
  return Status::Ok();
}

Status Journal::remove() {
  Status s = removePath(path_);
  if (s.ok()) s = syncFolderOf(path_);
  if (s.ok()) {
    // Copied first because the reset clears path_; with it put back, a later append can start a
    // new journal at the same place.
    std::string path = path_;
    *this = Journal{};
    path_ = path;
  }
  return s;
}

Status Journal::setAside(std::string* to) {
  for (int n = 1;; ++n) {
    *to = path_ + ".stale" + (n == 1 ? "" : "." + std::to_string(n));
    Status s = renamePath(path_, *to);
    // Only a taken name moves on to the next number: .stale, then .stale.2, then .stale.3. Any
    // other failure is returned, with *to holding the name last tried.
    if (s.code() == Status::Code::AlreadyExists) continue;
    if (s.ok()) s = syncFolderOf(path_);
    if (s.ok()) {
      std::string path = path_;
      *this = Journal{};
      path_ = path;
    }
    return s;
  }
}
