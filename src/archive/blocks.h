// File data moved in blocks: the page-aligned buffer that copies and
// comparisons read through, the copy of one file's bytes into another with
// the zero fill after them, the comparison of two files' bytes, and a run
// of zero bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>

#include "archive/file.h"
#include "archive/fingerprint.h"
#include "archive/status.h"

// A buffer for file data that starts on a page boundary: the kernel may
// copy page-cache data into such a buffer faster than into one that starts
// inside a page, which is where a plain heap block of a megabyte begins
// (16 bytes past the page its allocator mapped).
class BlockBuffer {
 public:
  static constexpr size_t kAlignment = 4096;

  // At least size bytes, not zeroed; what it held before is not kept.
  void reserve(size_t size) {
    if (size <= size_) return;
    data_.reset(static_cast<uint8_t*>(::operator new (size, std::align_val_t{kAlignment})));
    size_ = size;
  }
  uint8_t* data() const { return data_.get(); }
  size_t size() const { return size_; }

 private:
  struct Free {
    void operator()(uint8_t* p) const { ::operator delete (p, std::align_val_t{kAlignment}); }
  };
  std::unique_ptr<uint8_t, Free> data_;
  size_t size_ = 0;
};

// Copies source from byte from to dest at pos, until the end of source or
// until limit bytes have been copied, through buffer; *copied counts the
// bytes copied. When anything was copied, dest is then zero-filled up to
// its next multiple of alignment (the last write carries the fill where it
// can). A failure's message names the file that failed. onCopied, where
// given, is told the bytes copied so far after each block; fingerprinter,
// where given, is given every byte copied.
Status copyBetween(File& source, int64_t from, File& dest, int64_t pos, int64_t limit,
                   int64_t alignment, BlockBuffer& buffer, int64_t* copied,
                   const std::function<void(int64_t)>& onCopied = {},
                   Fingerprinter* fingerprinter = nullptr);

// The fingerprint of the first size bytes of file, read through buffer;
// a file that ends before them is a failure.
Status fingerprintOfFile(File& file, int64_t size, BlockBuffer& buffer, Fingerprint* out);

// Whether size bytes of a at atA are the same as size bytes of b at atB
// (a and b may be one file), read in blocks through the two buffers up to
// the first difference; bytes past either end are a difference.
Status compareBetween(File& a, int64_t atA, File& b, int64_t atB, int64_t size,
                      BlockBuffer& bufferA, BlockBuffer& bufferB, bool* same);

// Writes count zero bytes at pos.
Status writeZeros(File& file, int64_t pos, int64_t count);
