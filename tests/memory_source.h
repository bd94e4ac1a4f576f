// Bytes in memory as the index loader reads an archive: for the tests and
// the fuzzer, never the programs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "archive/archive.h"

class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  Status readAt(int64_t pos, void* buf, size_t len, size_t* got) override {
    *got = 0;
    if (pos < 0 || static_cast<uint64_t>(pos) >= bytes_.size()) return Status::Ok();
    *got = std::min(len, bytes_.size() - static_cast<size_t>(pos));
    std::memcpy(buf, bytes_.data() + pos, *got);
    return Status::Ok();
  }

 private:
  std::string_view bytes_;
};
