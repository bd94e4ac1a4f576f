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
#pragma once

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

}  // namespace layout
