// Copies and comparisons of file data in blocks, through the file's
// full-length reads and writes.
#include "archive/blocks.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

constexpr size_t kCopyChunk = 1024 * 1024;
constexpr uint8_t kZeros[64] = {};

}  // namespace

Status copyBetween(File& source, int64_t from, File& dest, int64_t pos, int64_t limit,
                   int64_t alignment, BlockBuffer& buffer, int64_t* copied,
                   const std::function<void(int64_t)>& onCopied, Fingerprinter* fingerprinter) {
  *copied = 0;
  const size_t maxFill = static_cast<size_t>(alignment - 1);
  buffer.reserve(kCopyChunk + maxFill);
  size_t fill = 0;
  for (;;) {
    size_t want = static_cast<size_t>(std::min<int64_t>(kCopyChunk, limit - *copied));
    size_t got = 0;
    if (want > 0) {
      Status s = source.readAt(from + *copied, buffer.data(), want, &got);
      if (!s.ok()) return s;
    }
    if (fingerprinter != nullptr && got > 0) fingerprinter->add(buffer.data(), got);
    int64_t end = pos + *copied + static_cast<int64_t>(got);
    bool atEnd = got < want || *copied + static_cast<int64_t>(got) == limit;
    fill = 0;
    if (atEnd && *copied + static_cast<int64_t>(got) > 0) {
      // At the end of source the zero fill rides in the same write.
      fill = static_cast<size_t>((alignment - end % alignment) % alignment);
      std::memset(buffer.data() + got, 0, fill);
    }
    if (got + fill > 0) {
      Status s = dest.writeAt(pos + *copied, buffer.data(), got + fill);
      if (!s.ok()) return s;
    }
    *copied += static_cast<int64_t>(got);
    if (onCopied) onCopied(*copied);
    if (atEnd) break;  // a full-length read stops short only at the end
  }
  return Status::Ok();
}

Status compareBetween(File& a, int64_t atA, File& b, int64_t atB, int64_t size,
                      BlockBuffer& bufferA, BlockBuffer& bufferB, bool* same) {
  *same = false;
  bufferA.reserve(kCopyChunk);
  bufferB.reserve(kCopyChunk);
  // Two versions of a file most often differ early: the first blocks are
  // small, and they grow to the copy's.
  size_t block = 64 * 1024;
  for (int64_t done = 0; done < size; block = std::min(2 * block, kCopyChunk)) {
    size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(block), size - done));
    size_t gotA = 0, gotB = 0;
    Status s = a.readAt(atA + done, bufferA.data(), want, &gotA);
    if (s.ok()) s = b.readAt(atB + done, bufferB.data(), want, &gotB);
    if (!s.ok()) return s;
    if (gotA != want || gotB != want || std::memcmp(bufferA.data(), bufferB.data(), want) != 0) {
      return Status::Ok();
    }
    done += static_cast<int64_t>(want);
  }
  *same = true;
  return Status::Ok();
}

Status fingerprintOfFile(File& file, int64_t size, BlockBuffer& buffer, Fingerprint* out) {
  // Blocks that stay in the processor's cache between the read and the
  // hash.
  constexpr size_t kBlock = size_t{256} << 10;
  buffer.reserve(kBlock);
  Fingerprinter fingerprinter;
  for (int64_t at = 0; at < size;) {
    size_t got = 0;
    const size_t want = static_cast<size_t>(std::min<int64_t>(kBlock, size - at));
    Status s = file.readAt(at, buffer.data(), want, &got);
    if (!s.ok()) return s;
    if (got == 0) {
      return Status::Error(Status::Code::Changed,
                           "it ends at byte " + std::to_string(at) + " of " +
                               std::to_string(size));
    }
    fingerprinter.add(buffer.data(), got);
    at += static_cast<int64_t>(got);
  }
  *out = fingerprinter.result();
  return Status::Ok();
}

// Zero bytes in blocks: the fill after data and the gap before it.
Status writeZeros(File& file, int64_t pos, int64_t count) {
  while (count > 0) {
    size_t n = static_cast<size_t>(std::min<int64_t>(count, sizeof kZeros));
    Status s = file.writeAt(pos, kZeros, n);
    if (!s.ok()) return s;
    pos += static_cast<int64_t>(n);
    count -= static_cast<int64_t>(n);
  }
  return Status::Ok();
}
