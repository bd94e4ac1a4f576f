#include "archive/layout.h"

namespace layout {

uint32_t crc32(const uint8_t* data, size_t n) {
  // Eight bytes a step (a journal record holds a name for each entry a run
  // replaced: a large one is hundreds of KiB): t[k] is the table for a
  // byte followed by k zero bytes.
  static const auto t = [] {
    struct Tables {
      uint32_t v[8][256];
    } out{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      out.v[0][i] = c;
    }
    for (int k = 1; k < 8; ++k) {
      for (uint32_t i = 0; i < 256; ++i) {
        out.v[k][i] = (out.v[k - 1][i] >> 8) ^ out.v[0][out.v[k - 1][i] & 0xFF];
      }
    }
    return out;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (; n >= 8; data += 8, n -= 8) {
    const uint32_t a = c ^ decodeFixed32(data);
    const uint32_t b = decodeFixed32(data + 4);
    c = t.v[7][a & 0xFF] ^ t.v[6][(a >> 8) & 0xFF] ^ t.v[5][(a >> 16) & 0xFF] ^ t.v[4][a >> 24] ^
        t.v[3][b & 0xFF] ^ t.v[2][(b >> 8) & 0xFF] ^ t.v[1][(b >> 16) & 0xFF] ^ t.v[0][b >> 24];
  }
  for (; n > 0; ++data, --n) c = t.v[0][(c ^ *data) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

}  // namespace layout
