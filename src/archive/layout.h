// The on-disk layout of the archive and of its journal: the sizes, the
// version numbers and the little-endian encodings that the index, the
// journal's parser and its writer share. What each byte means is described
// once, in docs/format.md.
#pragma once

#include <cstddef>
#include <cstdint>

namespace layout {

constexpr uint8_t kHeaderEnd = 0x01;
constexpr int64_t kSectorSize = 16;
constexpr int kOffsetFieldSize = 4;
constexpr int kSizeFieldSize = 4;
// The offset field and the size field lie back to back behind a file's name.
constexpr int kFieldsSize = kOffsetFieldSize + kSizeFieldSize;
// Every value written into a field stays below 2^31.
constexpr int64_t kFieldLimit = int64_t{1} << 31;

// Bytes from position to the next sector boundary: 0 to 15, and 0 for a
// negative position.
inline int64_t paddingToSector(int64_t position) {
  int64_t d = kSectorSize - position % kSectorSize;
  return d < kSectorSize ? d : 0;
}

// What data of size bytes takes of the data area: whole sectors.
inline int64_t paddedSize(int64_t size) { return size + paddingToSector(size); }

constexpr char kJournalMagic[4] = {'R', 'P', 'K', 'J'};
constexpr uint32_t kJournalVersion = 4;  // what new journals are written in
constexpr uint32_t kJournalVersion1 = 1;
constexpr uint32_t kJournalVersion2 = 2;
constexpr uint32_t kJournalVersion3 = 3;
// The header of versions 1 and 2; version 3 adds how the journal began,
// version 4 the entries outdated by a game's update, outdatedBytes of them
// behind their count (journalHeaderSize).
constexpr size_t kJournalHeaderSize = 4 + 4 + 8 + 4;
constexpr size_t journalHeaderSize(uint32_t version, size_t setAsideLength,
                                   size_t outdatedBytes = 0) {
  return kJournalHeaderSize + (version >= 3 ? 8 + 4 + 16 + 4 + setAsideLength : 0) +
         (version >= 4 ? 4 + outdatedBytes : 0);
}
// One outdated entry of a header of version 4: found at (8) | the earlier
// original's fingerprint (16) | name length (2) | name.
constexpr size_t kOutdatedFixedSize = 8 + 16 + 2;
constexpr size_t kOutdatedNameLimit = 0xFFFF;
constexpr uint32_t kBegunInEmptyFile = 1;
constexpr uint32_t kBegunBesideOtherNames = 2;
// A set-aside name longer than this is not a file name of ours.
constexpr size_t kSetAsideNameLimit = 4096;
// All of a record but its fields, and one field without its extensions.
constexpr size_t recordFixedSize(uint32_t version) {
  return 4 + 4 + 8 + 8 + (version >= 2 ? 8 : 0) + 4 + 4;
}
constexpr size_t fieldChangeSize(uint32_t version) {
  return 8 + kFieldsSize + kFieldsSize + (version >= 2 ? 4 : 0);
}
constexpr uint16_t kSourceTag = 1;
constexpr size_t kSourceSize = 5 * 8;
constexpr uint16_t kOriginalTag = 2;
constexpr size_t kFingerprintSize = 16;
// The layer and file that fed an entry: the new data's fingerprint, the
// layer's name (its length in 2 bytes, then its bytes), the file's path.
constexpr uint16_t kFedTag = 3;
// An extension's length is held in 2 bytes.
constexpr size_t kExtensionLimit = 0xFFFF;
constexpr size_t kExtensionHeaderSize = 2 + 2;

inline void encodeFixed32(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
  out[2] = static_cast<uint8_t>(value >> 16);
  out[3] = static_cast<uint8_t>(value >> 24);
}

inline uint32_t decodeFixed32(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) |
         (static_cast<uint32_t>(in[2]) << 16) | (static_cast<uint32_t>(in[3]) << 24);
}

inline void encodeFixed64(uint8_t* out, uint64_t value) {
  encodeFixed32(out, static_cast<uint32_t>(value));
  encodeFixed32(out + 4, static_cast<uint32_t>(value >> 32));
}

inline uint64_t decodeFixed64(const uint8_t* in) {
  return decodeFixed32(in) | (static_cast<uint64_t>(decodeFixed32(in + 4)) << 32);
}

// The CRC-32 of IEEE 802.3 (as zlib computes it) of n bytes.
uint32_t crc32(const uint8_t* data, size_t n);

}  // namespace layout

// An entry's two fields, as the index holds them behind its name (and the
// journal records them): the offset field, then the size field.
struct EntryFields {
  uint32_t offset = 0;  // sectors from the data area's start
  uint32_t size = 0;    // data length in bytes

  bool operator==(const EntryFields&) const = default;

  // The fields' kFieldsSize bytes at out.
  void encode(uint8_t* out) const {
    layout::encodeFixed32(out, offset);
    layout::encodeFixed32(out + layout::kOffsetFieldSize, size);
  }
  static EntryFields decode(const uint8_t* in) {
    return {layout::decodeFixed32(in), layout::decodeFixed32(in + layout::kOffsetFieldSize)};
  }
};
