#include "archive/journal_format.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <string_view>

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
    } else if (tag == layout::kFedTag) {
      if (length < layout::kFingerprintSize + 2) return false;
      const size_t layer = static_cast<size_t>(p[16] | p[17] << 8);
      if (layer > length - layout::kFingerprintSize - 2) return false;
      const char* text = reinterpret_cast<const char*>(p) + layout::kFingerprintSize + 2;
      c->fed = FedFrom{std::string(text, layer),
                       std::string(text + layer, length - layout::kFingerprintSize - 2 - layer),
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
  if (kind < 1 || kind > 4) return false;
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
  // Only a run's record carries fields.
  if (r->kind != JournalRecord::Kind::Run && count != 0) return false;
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

namespace {

// The bytes of the outdated entries of a header of version 4, behind
// their count.
size_t outdatedSize(const std::vector<OutdatedEntry>& outdated) {
  size_t size = 0;
  for (const OutdatedEntry& e : outdated) size += layout::kOutdatedFixedSize + e.name.size();
  return size;
}

}  // namespace

std::string encodeJournalHeader(int64_t originalLength, uint32_t version,
                                const JournalBeginning& beginning) {
  const std::string& setAside = beginning.setAside;
  std::string out(
      layout::journalHeaderSize(version, setAside.size(), outdatedSize(beginning.outdated)), '\0');
  uint8_t* h = reinterpret_cast<uint8_t*>(out.data());
  std::memcpy(h, layout::kJournalMagic, 4);
  layout::encodeFixed32(h + 4, version);
  layout::encodeFixed64(h + 8, static_cast<uint64_t>(originalLength));
  size_t at = 16;
  if (version >= 3) {
    layout::encodeFixed64(h + at, static_cast<uint64_t>(beginning.begunAt));
    layout::encodeFixed32(h + at + 8, beginning.flags);
    beginning.index.encode(h + at + 12);
    layout::encodeFixed32(h + at + 28, static_cast<uint32_t>(setAside.size()));
    std::memcpy(h + at + 32, setAside.data(), setAside.size());
    at += 32 + setAside.size();
  }
  if (version >= 4) {
    layout::encodeFixed32(h + at, static_cast<uint32_t>(beginning.outdated.size()));
    at += 4;
    for (const OutdatedEntry& e : beginning.outdated) {
      layout::encodeFixed64(h + at, static_cast<uint64_t>(e.foundAt));
      e.original.encode(h + at + 8);
      h[at + 24] = static_cast<uint8_t>(e.name.size());
      h[at + 25] = static_cast<uint8_t>(e.name.size() >> 8);
      std::memcpy(h + at + 26, e.name.data(), e.name.size());
      at += layout::kOutdatedFixedSize + e.name.size();
    }
  }
  layout::encodeFixed32(h + at, layout::crc32(h, at));
  return out;
}

namespace {

// The bytes of the path a fed extension holds: none where the path is too
// long for an extension (a layer is a folder's name, far shorter).
size_t fedPathSize(const FedFrom& fed) {
  const size_t room = layout::kExtensionLimit - layout::kFingerprintSize - 2 - fed.layer.size();
  return fed.path.size() <= room ? fed.path.size() : 0;
}

// The bytes of a fed extension's value.
size_t fedSize(const FedFrom& fed) {
  return layout::kFingerprintSize + 2 + fed.layer.size() + fedPathSize(fed);
}

// The bytes of a field's extensions, their headers included.
size_t extensionsSize(const FieldChange& c) {
  size_t size = 0;
  if (c.source) size += layout::kExtensionHeaderSize + layout::kSourceSize;
  if (c.original) {
    size += layout::kExtensionHeaderSize + layout::kFingerprintSize + c.original->name.size();
  }
  if (c.fed) size += layout::kExtensionHeaderSize + fedSize(*c.fed);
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
    if (c.fed) {
      const FedFrom& fed = *c.fed;
      f = encodeExtensionHeader(f, layout::kFedTag, fedSize(fed));
      fed.data.encode(f);
      f[16] = static_cast<uint8_t>(fed.layer.size());
      f[17] = static_cast<uint8_t>(fed.layer.size() >> 8);
      std::memcpy(f + 18, fed.layer.data(), fed.layer.size());
      std::memcpy(f + 18 + fed.layer.size(), fed.path.data(), fedPathSize(fed));
      f += fedSize(fed);
    }
  }
  layout::encodeFixed32(f, layout::crc32(p, size - 4));
  return out;
}

namespace {

// Decodes the outdated entries of a header of version 4, whose bytes up
// to them *headerSize counts (their count's 4 bytes included), and moves
// *headerSize past them: false, with c->problem, where they end past the
// bytes. A name is never empty.
bool parseOutdated(const std::string& bytes, JournalContents* c, size_t* headerSize) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t at = *headerSize - 4 - 4;  // the count, then the CRC-32 behind them
  const uint32_t count = layout::decodeFixed32(p + at);
  at += 4;
  if (count > (bytes.size() - at) / layout::kOutdatedFixedSize) {
    c->problem = "it ends inside its header, at byte " + std::to_string(bytes.size());
    return false;
  }
  c->beginning.outdated.resize(count);
  for (OutdatedEntry& e : c->beginning.outdated) {
    if (bytes.size() - at < layout::kOutdatedFixedSize) {
      c->problem = "it ends inside its header, at byte " + std::to_string(bytes.size());
      return false;
    }
    e.foundAt = static_cast<int64_t>(layout::decodeFixed64(p + at));
    e.original = Fingerprint::decode(p + at + 8);
    const size_t name = static_cast<size_t>(p[at + 24] | p[at + 25] << 8);
    at += layout::kOutdatedFixedSize;
    if (name == 0) {
      c->problem = "its header fails its check";
      return false;
    }
    if (bytes.size() - at < name) {
      c->problem = "it ends inside its header, at byte " + std::to_string(bytes.size());
      return false;
    }
    e.name.assign(reinterpret_cast<const char*>(p) + at, name);
    at += name;
  }
  *headerSize = at + 4;
  if (bytes.size() < *headerSize) {
    c->problem = "it ends inside its header, at byte " + std::to_string(bytes.size());
    return false;
  }
  return true;
}

// Decodes the header at the start of bytes (not empty) into c: false, with
// c->problem, where it is not a whole header of a version this repack
// knows; else *headerSize says where the records begin.
bool parseHeader(const std::string& bytes, JournalContents* c, size_t* headerSize) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const std::string endsInside =
      "it ends inside its header, at byte " + std::to_string(bytes.size());
  if (bytes.size() < layout::kJournalHeaderSize) {
    c->problem = endsInside;
    return false;
  }
  if (std::memcmp(p, layout::kJournalMagic, 4) != 0) {
    c->problem = "it is not a journal of repack";
    return false;
  }
  c->version = layout::decodeFixed32(p + 4);
  if (c->version < layout::kJournalVersion1 || c->version > layout::kJournalVersion) {
    c->problem = "it is a journal of version " + std::to_string(c->version) +
                 ", which this repack does not know";
    return false;
  }
  *headerSize = layout::kJournalHeaderSize;
  if (c->version >= 3) {
    if (bytes.size() < layout::journalHeaderSize(c->version, 0)) {
      c->problem = endsInside;
      return false;
    }
    const size_t named = layout::decodeFixed32(p + 44);
    if (named > layout::kSetAsideNameLimit) {
      c->problem = "its header fails its check";
      return false;
    }
    *headerSize = layout::journalHeaderSize(c->version, named);
    if (bytes.size() < *headerSize) {
      c->problem = endsInside;
      return false;
    }
    c->beginning.begunAt = static_cast<int64_t>(layout::decodeFixed64(p + 16));
    c->beginning.flags = layout::decodeFixed32(p + 24);
    c->beginning.index = Fingerprint::decode(p + 28);
    c->beginning.setAside.assign(reinterpret_cast<const char*>(p) + 48, named);
  }
  if (c->version >= 4 && !parseOutdated(bytes, c, headerSize)) return false;
  if (layout::decodeFixed32(p + *headerSize - 4) != layout::crc32(p, *headerSize - 4)) {
    c->problem = "its header fails its check";
    return false;
  }
  c->originalLength = static_cast<int64_t>(layout::decodeFixed64(p + 8));
  return true;
}

}  // namespace

JournalContents parseJournal(const std::string& bytes) {
  JournalContents c;
  c.fileLength = static_cast<int64_t>(bytes.size());
  c.reading = JournalContents::Reading::Damaged;
  if (bytes.empty()) {
    // A run cut short between the journal's creation and its header: no
    // byte of any run was appended before the header was on the disk.
    c.reading = JournalContents::Reading::Empty;
    return c;
  }
  size_t headerSize = 0;
  if (!parseHeader(bytes, &c, &headerSize)) return c;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t at = headerSize;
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

std::vector<OutdatedEntry> stillOutdated(const JournalContents& journal) {
  std::vector<OutdatedEntry> out;
  if (journal.reading != JournalContents::Reading::Whole) return out;
  // Each position's name (its original, kept by the first run that
  // replaced it) and the file its last copy came from.
  struct Fed {
    const std::string* name = nullptr;
    const FileStamp* source = nullptr;
  };
  std::map<int64_t, Fed> fed;
  for (const JournalRecord& r : journal.records) {
    if (r.kind != JournalRecord::Kind::Run) continue;
    for (const FieldChange& c : r.fields) {
      Fed& f = fed[c.position];
      if (f.name == nullptr && c.original) f.name = &c.original->name;
      if (c.source) f.source = &*c.source;
    }
  }
  std::map<std::string_view, int64_t> newest;  // by name: the latest file copied into it
  for (const auto& [position, f] : fed) {
    if (f.name == nullptr || f.source == nullptr) continue;
    auto [it, added] = newest.try_emplace(*f.name, f.source->modified);
    if (!added) it->second = std::max(it->second, f.source->modified);
  }
  for (const OutdatedEntry& e : journal.beginning.outdated) {
    auto it = newest.find(e.name);
    if (it == newest.end() || it->second <= e.foundAt) out.push_back(e);
  }
  return out;
}

int64_t secondsNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string dayOf(int64_t seconds) {
  // Days to a civil date in the proleptic Gregorian calendar, era by era.
  int64_t z = (seconds >= 0 ? seconds : seconds - 86399) / 86400 + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  auto two = [](int64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); };
  return std::to_string(year) + "-" + two(month) + "-" + two(day);
}
