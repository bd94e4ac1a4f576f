#include "archive/journal.h"

#include <algorithm>
#include <cstring>

namespace {

// Decodes the record at the start of bytes (n of them): false when it is not
// whole or does not hold together.
bool decodeRecord(const uint8_t* p, size_t n, JournalRecord* r, size_t* size) {
  if (n < layout::kRecordFixedSize) return false;
  *size = layout::decodeFixed32(p);
  uint32_t count = layout::decodeFixed32(p + 24);
  if (*size > n || *size < layout::kRecordFixedSize ||
      *size != layout::kRecordFixedSize + uint64_t{count} * layout::kFieldChangeSize ||
      layout::decodeFixed32(p + *size - 4) != layout::crc32(p, *size - 4)) {
    return false;
  }
  uint32_t kind = layout::decodeFixed32(p + 4);
  if (kind < 1 || kind > 3) return false;
  r->kind = static_cast<JournalRecord::Kind>(kind);
  r->lengthBefore = static_cast<int64_t>(layout::decodeFixed64(p + 8));
  r->lengthAfter = static_cast<int64_t>(layout::decodeFixed64(p + 16));
  r->fields.resize(count);
  const uint8_t* f = p + 28;
  for (FieldChange& c : r->fields) {
    c.position = static_cast<int64_t>(layout::decodeFixed64(f));
    c.before = EntryFields::decode(f + 8);
    c.after = EntryFields::decode(f + 8 + layout::kFieldsSize);
    f += layout::kFieldChangeSize;
  }
  return true;
}

// Whether the n bytes that fail to decode at p are a last record torn as
// it was written, rather than damage: they end past the end of the file
// (or exactly at it), or a write that never landed left them all zero.
bool isTornTail(const uint8_t* p, size_t n) {
  if (n < layout::kRecordFixedSize) return true;
  const uint32_t size = layout::decodeFixed32(p);
  if (size >= n) return true;
  return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

}  // namespace

std::string encodeJournalHeader(int64_t originalLength) {
  uint8_t h[layout::kJournalHeaderSize];
  std::memcpy(h, layout::kJournalMagic, 4);
  layout::encodeFixed32(h + 4, layout::kJournalVersion);
  layout::encodeFixed64(h + 8, static_cast<uint64_t>(originalLength));
  layout::encodeFixed32(h + 16, layout::crc32(h, 16));
  return std::string(reinterpret_cast<char*>(h), sizeof h);
}

std::string encodeJournalRecord(const JournalRecord& r) {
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
    c.before.encode(f + 8);
    c.after.encode(f + 8 + layout::kFieldsSize);
    f += layout::kFieldChangeSize;
  }
  layout::encodeFixed32(f, layout::crc32(p, size - 4));
  return out;
}

JournalContents parseJournal(const std::string& bytes) {
  JournalContents c;
  c.fileLength = static_cast<int64_t>(bytes.size());
  c.reading = JournalContents::Reading::Damaged;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());
  if (bytes.empty()) {
    c.problem = "it is empty";
    return c;
  }
  if (bytes.size() < layout::kJournalHeaderSize) {
    c.problem = "it ends inside its header, at byte " + std::to_string(bytes.size());
    return c;
  }
  if (std::memcmp(p, layout::kJournalMagic, 4) != 0) {
    c.problem = "it is not a journal of repack";
    return c;
  }
  if (layout::decodeFixed32(p + 16) != layout::crc32(p, 16)) {
    c.problem = "its header fails its check";
    return c;
  }
  if (layout::decodeFixed32(p + 4) != layout::kJournalVersion) {
    c.problem = "it is a journal of version " + std::to_string(layout::decodeFixed32(p + 4)) +
                ", which this repack does not know";
    return c;
  }
  c.originalLength = static_cast<int64_t>(layout::decodeFixed64(p + 8));
  size_t at = layout::kJournalHeaderSize;
  while (at < bytes.size()) {
    JournalRecord r;
    size_t size = 0;
    if (!decodeRecord(p + at, bytes.size() - at, &r, &size)) {
      if (isTornTail(p + at, bytes.size() - at)) break;
      c.problem = "its record " + std::to_string(c.records.size() + 1) + " (at byte " +
                  std::to_string(at) + ") fails its check, and more follows it";
      return c;
    }
    c.starts.push_back(static_cast<int64_t>(at));
    c.records.push_back(std::move(r));
    at += size;
  }
  c.validEnd = static_cast<int64_t>(at);
  c.reading = JournalContents::Reading::Whole;
  return c;
}

void JournalFile::load() {
  file_.close();
  contents_ = JournalContents{};
  File file;
  // Read only: unpack reads it on a disk it may not write to.
  Status s = file.openForUpdate(path_, File::Access::Read);
  if (s.code() == Status::Code::NotFound) return;
  int64_t length = 0;
  if (s.ok()) s = file.size(&length);
  std::string bytes;
  if (s.ok()) {
    bytes.resize(static_cast<size_t>(length));
    size_t got = 0;
    s = file.readAt(0, bytes.data(), bytes.size(), &got);
    bytes.resize(got);
  }
  if (!s.ok()) {
    contents_.reading = JournalContents::Reading::Unreadable;
    contents_.problem = s.message();
    return;
  }
  contents_ = parseJournal(bytes);
}

Status JournalFile::create(int64_t originalLength) {
  Status s = file_.create(path_);
  if (!s.ok()) return s;
  const std::string header = encodeJournalHeader(originalLength);
  s = file_.writeAt(0, header.data(), header.size());
  if (s.ok()) s = file_.sync();
  if (s.ok()) s = syncFolderOf(path_);
  if (!s.ok()) {
    // Not a journal yet: nothing of the run was appended.
    file_.close();
    (void)removePath(path_);
    return s;
  }
  contents_ = parseJournal(header);
  return Status::Ok();
}

Status JournalFile::openForWriting() {
  return file_.isOpen() ? Status::Ok() : file_.openForUpdate(path_);
}

Status JournalFile::append(const JournalRecord& record) {
  Status s = openForWriting();
  if (!s.ok()) return s;
  const int64_t start = contents_.validEnd;
  const std::string encoded = encodeJournalRecord(record);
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
  Status s = removePath(path_);
  if (s.ok()) s = syncFolderOf(path_);
  if (s.ok()) contents_ = JournalContents{};
  return s;
}

Status JournalFile::setAside(std::string* to) {
  file_.close();
  for (int n = 1;; ++n) {
    *to = path_ + ".stale" + (n == 1 ? "" : "." + std::to_string(n));
    Status s = renamePath(path_, *to);
    if (s.code() == Status::Code::AlreadyExists) continue;
    if (s.ok()) s = syncFolderOf(path_);
    if (s.ok()) contents_ = JournalContents{};
    return s;
  }
}
