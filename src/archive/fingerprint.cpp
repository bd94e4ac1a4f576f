/*
 * Hashes data with the 128-bit XXH3, in one call or piece by piece through a state held on the
 * heap, and turns the result into hex or 16 bytes, high half first, and back. Equal bytes give
 * equal fingerprints however they were cut into pieces.
 */
#include "archive/fingerprint.h"

// Header-only: the Windows build compiles the same code.
#define XXH_INLINE_ALL
#include <xxhash.h>

struct Fingerprinter::State {
  XXH3_state_t xxh;
};

namespace {

Fingerprint fromHash(XXH128_hash_t h) { return {h.high64, h.low64}; }

}  // namespace

std::string Fingerprint::hex() const {
  static const char kDigits[] = "0123456789abcdef";
  std::string out(32, '0');
  for (int i = 0; i < 16; ++i) {
    // Digits are filled from the right: at i = 0 the lowest four bits of high go to out[15] and
    // those of low to out[31].
    out[static_cast<size_t>(15 - i)] = kDigits[(high >> (4 * i)) & 0xf];
    out[static_cast<size_t>(31 - i)] = kDigits[(low >> (4 * i)) & 0xf];
  }
  return out;
}

void Fingerprint::encode(uint8_t* out) const {
  for (int i = 0; i < 8; ++i) {
    out[i] = static_cast<uint8_t>(high >> (56 - 8 * i));
    out[8 + i] = static_cast<uint8_t>(low >> (56 - 8 * i));
  }
}

Fingerprint Fingerprint::decode(const uint8_t* in) {
  Fingerprint f;
  for (int i = 0; i < 8; ++i) {
    f.high = f.high << 8 | in[i];
    f.low = f.low << 8 | in[8 + i];
  }
  return f;
}

Fingerprinter::Fingerprinter() : state_(std::make_unique<State>()) {
  XXH3_128bits_reset(&state_->xxh);
}

Fingerprinter::~Fingerprinter() = default;

void Fingerprinter::add(const void* data, size_t n) { XXH3_128bits_update(&state_->xxh, data, n); }

Fingerprint Fingerprinter::result() const { return fromHash(XXH3_128bits_digest(&state_->xxh)); }

Fingerprint fingerprintOf(const void* data, size_t n) { return fromHash(XXH3_128bits(data, n)); }
