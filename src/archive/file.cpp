// The platform-neutral half of an open file: the members every platform
// shares, full-length loops over the platform's single calls, and the test
// builds' fault seam in front of each of them (nothing in the programs).
#include "archive/file.h"

#include <algorithm>
#include <utility>

#include "archive/file_platform.h"
#include "archive/seam.h"

Status archiveInUse(const std::string& path, const std::string& holders) {
  if (!holders.empty()) {
    return Status::Error(Status::Code::Busy, path + ": cannot open: the archive is in use by " +
                                                 holders + ": close it and run this again");
  }
  return Status::Error(Status::Code::Busy,
                       path +
                           ": cannot open: the archive is in use by another program (the game, "
                           "or another tool that has it open): close that program first, then "
                           "run this again");
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, kNoHandle);
    name_ = std::move(other.name_);
  }
  return *this;
}

void File::close() {
  if (isOpen()) closeHandle(handle_);  // closing also drops the lock
  handle_ = kNoHandle;
}

void File::adopt(NativeHandle handle, std::string name) {
  close();
  handle_ = handle;
  name_ = std::move(name);
}

Status File::create(const std::string& path) {
  if (faults::hit(FileOp::Rename)) return injected(path, "cannot create");
  Status s = sysCreate(path);
  if (s.ok() && faults::keepingWrites()) faults::noteCreated(path);
  return s;
}

#ifdef REPACK_FAULT_SEAM
void File::keepForPowerLoss(int64_t pos, size_t len, bool truncate) {
  int64_t length = 0;
  if (!size(&length).ok()) return;
  std::string old;
  if (pos < length) {
    old.resize(static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(len), length - pos)));
    size_t got = 0;
    for (size_t done = 0; done < old.size(); done += got) {
      if (!sysRead(pos + static_cast<int64_t>(done), old.data() + done, old.size() - done, &got)
               .ok() ||
          got == 0) {
        old.resize(done);
        break;
      }
    }
  }
  faults::noteWrite(name_, pos, len, old, length, truncate);
}
#endif

Status File::readAt(int64_t pos, void* buf, size_t len, size_t* got) {
  *got = 0;
  char* p = static_cast<char*>(buf);
  while (*got < len) {
    faults::noteRead(name_);
    if (faults::hit(FileOp::Read)) return injected(name_, "read failed");
    size_t n = 0;
    Status s = sysRead(pos + static_cast<int64_t>(*got), p + *got, len - *got, &n);
    if (!s.ok()) return s;
    if (n == 0) break;
    *got += n;
  }
  return Status::Ok();
}

Status File::writeAt(int64_t pos, const void* buf, size_t len) {
  if constexpr (faults::kBuiltIn) {
    if (faults::keepingWrites()) keepForPowerLoss(pos, len, false);
  }
  const char* p = static_cast<const char*>(buf);
  size_t done = 0;
  while (done < len) {
    size_t n = 0;
    if (faults::hit(FileOp::Write)) {
      // An injected failure lands half of what is left first, as a short
      // write before a full disk would.
      size_t part = (len - done) / 2;
      if (part > 0) (void)sysWrite(pos + static_cast<int64_t>(done), p + done, part, &n);
      return Status::Error(Status::Code::NoSpace,
                           name_ + ": write failed: injected fault (no space left on the device)");
    }
    Status s = sysWrite(pos + static_cast<int64_t>(done), p + done, len - done, &n);
    if (!s.ok()) return s;
    done += n;
  }
  return Status::Ok();
}

Status File::truncate(int64_t length) {
  if (faults::hit(FileOp::Truncate)) return injected(name_, "truncate failed");
  if constexpr (faults::kBuiltIn) {
    int64_t now = 0;
    if (faults::keepingWrites() && size(&now).ok() && now > length)
      keepForPowerLoss(length, static_cast<size_t>(now - length), true);
  }
  return sysTruncate(length);
}

Status File::freeSpace(int64_t* bytes) {
  if (faults::freeSpace(bytes)) return Status::Ok();
  return sysFreeSpace(bytes);
}

Status File::sync() {
  if (faults::hit(FileOp::Sync)) return injected(name_, "sync failed");
  Status s = sysSync();
  if (s.ok() && faults::keepingWrites()) faults::noteSynced(name_);
  return s;
}
