// The platform-neutral half of the file type: full-length loops over the
// platform's single calls, and the fault seam in front of each of them.
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "archive/fault.h"
#include "archive/file.h"

namespace {

constexpr size_t kCopyChunk = 1024 * 1024;
constexpr int64_t kSectorFill = 16;

// Whether data is first copied inside the kernel, where the platform offers
// it, rather than through a buffer of our own.
#ifdef REPACK_KERNEL_COPY
constexpr bool kKernelCopy = true;
#else
constexpr bool kKernelCopy = false;
#endif

Status injected(const char* what) { return Status::Error(std::string(what) + ": injected fault"); }

Status injectedFullDisk() {
  return Status::Error("write failed: injected fault (no space left on the device)");
}

}  // namespace

Status File::readAt(int64_t pos, void* buf, size_t len, size_t* got) {
  *got = 0;
  char* p = static_cast<char*>(buf);
  while (*got < len) {
    if (faults::hit(FileOp::Read)) return injected("read failed");
    size_t n = 0;
    Status s = readSome(pos < 0 ? -1 : pos + static_cast<int64_t>(*got), p + *got, len - *got, &n);
    if (!s.ok) return s;
    if (n == 0) break;
    *got += n;
  }
  return Status::Ok();
}

Status File::writeAt(int64_t pos, const void* buf, size_t len) {
  const char* p = static_cast<const char*>(buf);
  size_t done = 0;
  while (done < len) {
    size_t n = 0;
    if (faults::hit(FileOp::Write)) {
      // An injected failure lands half of what is left first, as a short
      // write before a full disk would.
      size_t part = (len - done) / 2;
      if (part > 0) writeSome(pos + static_cast<int64_t>(done), p + done, part, &n);
      return injectedFullDisk();
    }
    Status s = writeSome(pos + static_cast<int64_t>(done), p + done, len - done, &n);
    if (!s.ok) return s;
    done += n;
  }
  return Status::Ok();
}

Status File::copyFrom(File& source, int64_t from, int64_t pos, size_t len, size_t* copied,
                      CopyFailure* failure) {
  *copied = 0;
  *failure = CopyFailure::None;
  // A kernel copy counts as one read and, once it has copied, one write, as
  // the buffered copy it stands for would.
  if (faults::hit(FileOp::Read)) {
    *failure = CopyFailure::Source;
    return injected("read failed");
  }
  Status s = copySome(source, from, pos, len, copied, failure);
  if (!s.ok || *copied == 0) return s;
  if (faults::hit(FileOp::Write)) {
    *failure = CopyFailure::Destination;
    return injectedFullDisk();
  }
  return s;
}

Status File::truncate(int64_t length) {
  if (faults::hit(FileOp::Truncate)) return injected("truncate failed");
  return truncateOnce(length);
}

Status File::sync() {
  if (faults::hit(FileOp::Sync)) return injected("sync failed");
  return syncOnce();
}

Status countFiles(const std::string& path, bool* isFolder, long* files) {
  namespace fs = std::filesystem;
  *files = 0;
  std::error_code ec;
  *isFolder = fs::is_directory(path, ec);
  if (!*isFolder) return Status::Ok();
  fs::recursive_directory_iterator it(path, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (!it->is_directory(ec)) ++*files;
  }
  if (ec) return Status::Error("cannot read the folder: " + ec.message());
  return Status::Ok();
}

Status Folder::renameNoReplace(const std::string& from, const std::string& to,
                               bool* exists) const {
  *exists = false;
  if (faults::hit(FileOp::Rename)) return injected("cannot rename");
  return renameOnce(from, to, exists);
}

Status copyBetween(File& source, int64_t from, File& dest, int64_t pos, int64_t limit,
                   std::vector<uint8_t>& buffer, int64_t* copied, bool* sourceFailed,
                   int64_t* filled) {
  *copied = 0;
  *sourceFailed = false;
  if (filled) *filled = 0;
  bool kernelCopy = kKernelCopy;
  while (*copied < limit) {
    size_t want = static_cast<size_t>(std::min<int64_t>(kCopyChunk, limit - *copied));
    int64_t at = from < 0 ? -1 : from + *copied;
    size_t got = 0;
    bool atEnd = false;
    if (kernelCopy) {
      File::CopyFailure failure;
      Status s = dest.copyFrom(source, at, pos + *copied, want, &got, &failure);
      if (!s.ok) {
        *sourceFailed = failure == File::CopyFailure::Source;
        return s;
      }
      if (failure == File::CopyFailure::Unsupported) {
        kernelCopy = false;  // these two files: through the buffer
        continue;
      }
      atEnd = got == 0;
    } else {
      if (buffer.size() < kCopyChunk + kSectorFill) buffer.resize(kCopyChunk + kSectorFill);
      Status s = source.readAt(at, buffer.data(), want, &got);
      if (!s.ok) {
        *sourceFailed = true;
        return s;
      }
      // At the end of source the zero fill rides in the same write.
      size_t fill = 0;
      if (filled && got > 0 && got < want) {
        int64_t end = pos + *copied + static_cast<int64_t>(got);
        fill = static_cast<size_t>((kSectorFill - end % kSectorFill) % kSectorFill);
        std::fill(buffer.begin() + got, buffer.begin() + got + fill, 0);
      }
      if (got > 0) {
        s = dest.writeAt(pos + *copied, buffer.data(), got + fill);
        if (!s.ok) return s;
        if (filled) *filled = static_cast<int64_t>(fill);
      }
      atEnd = got < want;  // a full-length read stops short only at the end
    }
    *copied += static_cast<int64_t>(got);
    if (atEnd) break;
  }
  return Status::Ok();
}
