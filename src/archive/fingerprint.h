// The fingerprint of an entry's data: its XXH3 128-bit hash, what the
// journal keeps of an original so that a later run can tell whether a new
// version of the archive changed it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct Fingerprint {
  uint64_t high = 0;
  uint64_t low = 0;

  bool operator==(const Fingerprint&) const = default;

  // 32 lowercase hex digits, high half first (as xxhsum -H2 prints it).
  std::string hex() const;
  // The 16 bytes the journal holds, in the order hex() shows them.
  void encode(uint8_t* out) const;
  static Fingerprint decode(const uint8_t* in);
};

// Fingerprints bytes given in any number of pieces.
class Fingerprinter {
 public:
  Fingerprinter();
  ~Fingerprinter();
  Fingerprinter(const Fingerprinter&) = delete;
  Fingerprinter& operator=(const Fingerprinter&) = delete;

  void add(const void* data, size_t n);
  // Of every byte added since construction.
  Fingerprint result() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The fingerprint of n bytes at data.
Fingerprint fingerprintOf(const void* data, size_t n);
