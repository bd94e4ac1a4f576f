// The platform-neutral half of the file type: full-length loops over the
// platform's single calls, and the fault seam in front of each of them.
#include "archive/fault.h"
#include "archive/file.h"

namespace {

Status injected(const char* what) { return Status::Error(std::string(what) + ": injected fault"); }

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

Status File::read(void* buf, size_t len, size_t* got) { return readAt(-1, buf, len, got); }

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
      return Status::Error("write failed: injected fault (no space left on the device)");
    }
    Status s = writeSome(pos + static_cast<int64_t>(done), p + done, len - done, &n);
    if (!s.ok) return s;
    done += n;
  }
  return Status::Ok();
}

Status File::copyFrom(File& source, int64_t pos, size_t len, size_t* copied,
                      CopyFailure* failure) {
  *copied = 0;
  *failure = CopyFailure::None;
  // A kernel copy counts as one read and, once it has copied, one write, as
  // the buffered copy it stands for would.
  if (faults::hit(FileOp::Read)) {
    *failure = CopyFailure::Source;
    return injected("read failed");
  }
  Status s = copySome(source, pos, len, copied, failure);
  if (!s.ok || *copied == 0) return s;
  if (faults::hit(FileOp::Write)) {
    *failure = CopyFailure::Destination;
    return Status::Error("write failed: injected fault (no space left on the device)");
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
