// The on-disk layout of an archive, described once.
//
//   header      any bytes other than 0x01, then one 0x01
//   index       directory records; the last one has a file count of 0
//     directory record   name length (1) | name | file count (1) | file records
//     file record        name length (1) | name | offset (4) | size (4)
//   gap         0 to 15 bytes up to the first multiple of 16 after the index
//   data area   the files' data, each starting on a 16-byte sector boundary
//
// A file's data lies at dataStart + 16 * offset, size bytes long. Offsets
// count sectors from the data area's start; all integers are little-endian.
//
// The journal, <archive>.journal beside the archive's real file (links
// followed), records what each run changed; the game never reads it.
//
//   header    magic "RPKJ" (4) | version (4) | original length (8)
//             | version 3: begun at (8, seconds since 1970 UTC) | flags (4)
//             | index (16, the fingerprint of the archive's bytes up to the
//             end of its index) | set aside (4) | that many bytes, a name
//             | CRC-32 (4) of every byte of the header before it
//   records   one after another, each:
//     size (4)          bytes of the whole record, its CRC-32 included
//     kind (4)          1 a run, 2 the undo of the run before it, 3 a restore,
//                       4 another program's append (in any version)
//     length before (8) | length after (8)     the archive's, around the run
//     recorded at (8)   version 2 on: when the record was written, file clock
//     field count (4)
//     fields            per field: position (8) | old 8 bytes | new 8 bytes,
//                       and from version 2: extensions' length (4) | extensions
//     CRC-32 (4)        of every byte of the record before it
//
// An extension is tag (2) | length (2) | value; a reader skips a tag it does
// not know. Tag 1, the replacement as it was copied: size (8) | modified (8)
// | changed (8) | file id (8) | device (8), times in file clock ticks.
// Tag 2, the entry's original, in the first record that changes its fields:
// fingerprint (16, XXH3-128 of its data, high half first, big-endian) |
// name (the rest, the index's bytes).
// Version 1 (repack 1.1) has neither the time nor extensions; version 2
// has the header of version 1. A journal keeps the version it was created
// with. In version 3 the header says when the journal was begun, the
// fingerprint of the archive's header and index then, and why the archive
// it began on is not known to be the original, where it is not: a journal
// that no longer matched was set aside as this one began (its file name),
// it began in an empty file that another journal may have left (flag 1),
// or beside one of the several names of the archive's file (flag 2).
//
// The original length is the archive's before the first recorded run; the
// header is on the disk before that run appends its first byte. Only a
// last record can be torn by a crash (it ends past the end of the file, or
// at it with a CRC-32 that does not hold): it is never replayed. A record
// that fails its check anywhere else is damage, and the journal is not
// trusted. Undo and restore records carry no fields: they mark the intent
// to take back the last run, or all. Neither do records of another
// program's append: a run that finds the archive longer than the journal
// says, with entries no run recorded pointing there, records that first.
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
constexpr uint32_t kJournalVersion = 3;  // what new journals are written in
constexpr uint32_t kJournalVersion1 = 1;
constexpr uint32_t kJournalVersion2 = 2;
// The header of versions 1 and 2; version 3 adds how the journal began
// (journalHeaderSize).
constexpr size_t kJournalHeaderSize = 4 + 4 + 8 + 4;
constexpr size_t journalHeaderSize(uint32_t version, size_t setAsideLength) {
  return kJournalHeaderSize + (version >= 3 ? 8 + 4 + 16 + 4 + setAsideLength : 0);
}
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
