#include "archive/journal.h"

#include <algorithm>
#include <cstring>

namespace {

void encodeSource(uint8_t* p, const FileStamp& source) {
  layout::encodeFixed64(p, static_cast<uint64_t>(source.size));
  layout::encodeFixed64(p + 8, static_cast<uint64_t>(source.modified));
  layout::encodeFixed64(p + 16, static_cast<uint64_t>(source.changed));
  layout::encodeFixed64(p + 24, source.identity.file);
  layout::encodeFixed64(p + 32, source.identity.device);
}

FileStamp decodeSource(const uint8_t* p) {
  FileStamp source;
  source.size = static_cast<int64_t>(layout::decodeFixed64(p));
  source.modified = static_cast<int64_t>(layout::decodeFixed64(p + 8));
  source.changed = static_cast<int64_t>(layout::decodeFixed64(p + 16));
  source.identity.file = layout::decodeFixed64(p + 24);
  source.identity.device = layout::decodeFixed64(p + 32);
  return source;
}

// Decodes a field's extensions (n bytes at p): false where they do not
// hold together. Tags it does not know are skipped.
bool decodeExtensions(const uint8_t* p, size_t n, FieldChange* c) {
  while (n > 0) {
    if (n < layout::kExtensionHeaderSize) return false;
    const uint16_t tag = static_cast<uint16_t>(p[0] | p[1] << 8);
    const size_t length = static_cast<size_t>(p[2] | p[3] << 8);
    p += layout::kExtensionHeaderSize;
    n -= layout::kExtensionHeaderSize;
    if (length > n) return false;
    if (tag == layout::kSourceTag) {
      if (length != layout::kSourceSize) return false;
      c->source = decodeSource(p);
    } else if (tag == layout::kOriginalTag) {
      // A name is never empty.
      if (length <= layout::kFingerprintSize) return false;
      c->original =
          RecordedOriginal{std::string(reinterpret_cast<const char*>(p) + layout::kFingerprintSize,
                                       length - layout::kFingerprintSize),
                           Fingerprint::decode(p)};
    }
    p += length;
    n -= length;
  }
  return true;
}

// Decodes the record of a journal of version at the start of bytes (n of
// them): false when it is not whole or does not hold together.
bool decodeRecord(uint32_t version, const uint8_t* p, size_t n, JournalRecord* r, size_t* size) {
  const size_t fixed = layout::recordFixedSize(version);
  if (n < fixed) return false;
  *size = layout::decodeFixed32(p);
  if (*size > n || *size < fixed ||
      layout::decodeFixed32(p + *size - 4) != layout::crc32(p, *size - 4)) {
    return false;
  }
  uint32_t kind = layout::decodeFixed32(p + 4);
  if (kind < 1 || kind > 3) return false;
  r->kind = static_cast<JournalRecord::Kind>(kind);
  r->lengthBefore = static_cast<int64_t>(layout::decodeFixed64(p + 8));
  r->lengthAfter = static_cast<int64_t>(layout::decodeFixed64(p + 16));
  size_t at = 24;
  if (version >= 2) {
    r->recordedAt = static_cast<int64_t>(layout::decodeFixed64(p + at));
    at += 8;
  }
  const uint32_t count = layout::decodeFixed32(p + at);
  at += 4;
  const size_t end = *size - 4;
  // Every field takes at least its fixed bytes.
  if (count > (end - at) / layout::fieldChangeSize(version)) return false;
  r->fields.resize(count);
  for (FieldChange& c : r->fields) {
    if (end - at < layout::fieldChangeSize(version)) return false;
    c.position = static_cast<int64_t>(layout::decodeFixed64(p + at));
    c.before = EntryFields::decode(p + at + 8);
    c.after = EntryFields::decode(p + at + 8 + layout::kFieldsSize);
    at += 8 + 2 * layout::kFieldsSize;
    if (version >= 2) {
      const size_t extensions = layout::decodeFixed32(p + at);
      at += 4;
      if (extensions > end - at || !decodeExtensions(p + at, extensions, &c)) return false;
      at += extensions;
    }
  }
  return at == end;
}

// Whether the n bytes that fail to decode at p are a last record torn as
// it was written, rather than damage: they end past the end of the file
// (or exactly at it), or a write that never landed left them all zero.
bool isTornTail(uint32_t version, const uint8_t* p, size_t n) {
  if (n < layout::recordFixedSize(version)) return true;
  const uint32_t size = layout::decodeFixed32(p);
  if (size >= n) return true;
  return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

}  // namespace

std::string encodeJournalHeader(int64_t originalLength, uint32_t version) {
  uint8_t h[layout::kJournalHeaderSize];
  std::memcpy(h, layout::kJournalMagic, 4);
  layout::encodeFixed32(h + 4, version);
  layout::encodeFixed64(h + 8, static_cast<uint64_t>(originalLength));
  layout::encodeFixed32(h + 16, layout::crc32(h, 16));
  return std::string(reinterpret_cast<char*>(h), sizeof h);
}

namespace {

// The bytes of a field's extensions, their headers included.
size_t extensionsSize(const FieldChange& c) {
  size_t size = 0;
  if (c.source) size += layout::kExtensionHeaderSize + layout::kSourceSize;
  if (c.original) {
    size += layout::kExtensionHeaderSize + layout::kFingerprintSize + c.original->name.size();
  }
  return size;
}

uint8_t* encodeExtensionHeader(uint8_t* f, uint16_t tag, size_t length) {
  f[0] = static_cast<uint8_t>(tag);
  f[1] = static_cast<uint8_t>(tag >> 8);
  f[2] = static_cast<uint8_t>(length);
  f[3] = static_cast<uint8_t>(length >> 8);
  return f + layout::kExtensionHeaderSize;
}

}  // namespace

size_t journalRecordSize(uint32_t version, const JournalRecord& r) {
  size_t size =
      layout::recordFixedSize(version) + r.fields.size() * layout::fieldChangeSize(version);
  if (version >= 2) {
    for (const FieldChange& c : r.fields) size += extensionsSize(c);
  }
  return size;
}

std::string encodeJournalRecord(const JournalRecord& r, uint32_t version) {
  const size_t size = journalRecordSize(version, r);
  std::string out(size, '\0');
  uint8_t* p = reinterpret_cast<uint8_t*>(out.data());
  layout::encodeFixed32(p, static_cast<uint32_t>(size));
  layout::encodeFixed32(p + 4, static_cast<uint32_t>(r.kind));
  layout::encodeFixed64(p + 8, static_cast<uint64_t>(r.lengthBefore));
  layout::encodeFixed64(p + 16, static_cast<uint64_t>(r.lengthAfter));
  uint8_t* f = p + 24;
  if (version >= 2) {
    layout::encodeFixed64(f, static_cast<uint64_t>(r.recordedAt));
    f += 8;
  }
  layout::encodeFixed32(f, static_cast<uint32_t>(r.fields.size()));
  f += 4;
  for (const FieldChange& c : r.fields) {
    layout::encodeFixed64(f, static_cast<uint64_t>(c.position));
    c.before.encode(f + 8);
    c.after.encode(f + 8 + layout::kFieldsSize);
    f += 8 + 2 * layout::kFieldsSize;
    if (version < 2) continue;
    layout::encodeFixed32(f, static_cast<uint32_t>(extensionsSize(c)));
    f += 4;
    if (c.source) {
      f = encodeExtensionHeader(f, layout::kSourceTag, layout::kSourceSize);
      encodeSource(f, *c.source);
      f += layout::kSourceSize;
    }
    if (c.original) {
      const std::string& name = c.original->name;
      f = encodeExtensionHeader(f, layout::kOriginalTag, layout::kFingerprintSize + name.size());
      c.original->fingerprint.encode(f);
      std::memcpy(f + layout::kFingerprintSize, name.data(), name.size());
      f += layout::kFingerprintSize + name.size();
    }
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
  c.version = layout::decodeFixed32(p + 4);
  if (c.version != layout::kJournalVersion && c.version != layout::kJournalVersion1) {
    c.problem = "it is a journal of version " + std::to_string(c.version) +
                ", which this repack does not know";
    return c;
  }
  c.originalLength = static_cast<int64_t>(layout::decodeFixed64(p + 8));
  size_t at = layout::kJournalHeaderSize;
  while (at < bytes.size()) {
    JournalRecord r;
    size_t size = 0;
    if (!decodeRecord(c.version, p + at, bytes.size() - at, &r, &size)) {
      if (isTornTail(c.version, p + at, bytes.size() - at)) break;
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
  const std::string header = encodeJournalHeader(originalLength, layout::kJournalVersion);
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
