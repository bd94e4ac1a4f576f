// The platform-neutral half of the file layer: the members every platform
// shares, full-length loops over the platform's single calls, and the test
// builds' fault seam in front of each of them (nothing in the programs).
#include "archive/file.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "archive/file_platform.h"
#include "archive/seam.h"

namespace {

constexpr size_t kCopyChunk = 1024 * 1024;
constexpr uint8_t kZeros[64] = {};

Status injected(const std::string& name, const char* what) {
  return Status::IOError(name + ": " + what + ": injected fault");
}

}  // namespace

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

uint64_t FolderListing::keyHash(std::string_view key) {
  // The length and the last eight bytes (all of a shorter key), mixed by
  // one multiplication: its high bits pick the word and the bit.
  uint64_t tail = 0;
  const size_t n = std::min(key.size(), sizeof tail);
  if (n > 0) std::memcpy(&tail, key.data() + key.size() - n, n);
  return (tail ^ key.size()) * 0x9E3779B97F4A7C15u;
}

void FolderListing::noteKeys() {
  size_t words = 1;
  while (words * 64 < names_.size() * 8) words *= 2;
  keyBits_.assign(words, 0);
  for (const auto& [key, listed] : names_) {
    const uint64_t h = keyHash(key);
    keyBits_[(h >> 32) & (words - 1)] |= uint64_t{1} << (h >> 58);
  }
}

bool FolderListing::mayHold(std::string_view key) const {
  if (keyBits_.empty()) return !names_.empty();
  const uint64_t h = keyHash(key);
  return ((keyBits_[(h >> 32) & (keyBits_.size() - 1)] >> (h >> 58)) & 1) != 0;
}

FolderListing::Answer FolderListing::answerFor(std::string_view key,
                                               std::string_view component) const {
  if (!mayHold(key)) return certain_ ? Answer::Absent : Answer::Ask;
  auto it = names_.find(key);
  if (it == names_.end()) return certain_ ? Answer::Absent : Answer::Ask;
  return it->second.spelling == component ? Answer::Present : Answer::Ask;
}

const FolderListing::Listed* FolderListing::find(std::string_view key,
                                                 std::string_view component) const {
  if (!mayHold(key)) return nullptr;
  auto it = names_.find(key);
  return it != names_.end() && it->second.spelling == component ? &it->second : nullptr;
}

std::string journalPathFor(const std::string& path, const std::string& finalName) {
  size_t folderEnd = path.size();
  while (folderEnd > 0 && !isPathSeparator(path[folderEnd - 1])) --folderEnd;
#ifdef _WIN32
  if (folderEnd == 0 && path.size() >= 2 && path[1] == ':') folderEnd = 2;
#endif
  return path.substr(0, folderEnd) + finalName + ".journal";
}

Status listFiles(const std::string& path, std::vector<std::string>* files, bool* isFolder) {
  namespace fs = std::filesystem;
  files->clear();
  std::error_code ec;
  *isFolder = fs::is_directory(path, ec);
  if (!*isFolder) return Status::Ok();
  fs::recursive_directory_iterator it(path, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec)) continue;
    const std::u8string text = it->path().generic_u8string();
    files->emplace_back(text.begin(), text.end());
  }
  if (ec) return Status::IOError(path + ": cannot read the folder: " + ec.message());
  return Status::Ok();
}

Status isNewOrEmptyFolder(const std::string& path, bool* usable, std::string* why) {
  namespace fs = std::filesystem;
  const fs::path at(std::u8string(path.begin(), path.end()));
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(at, ec);
  *usable = false;
  if (status.type() == fs::file_type::not_found) {
    *usable = true;
    return Status::Ok();
  }
  if (ec) return Status::IOError(path + ": " + ec.message());
  if (status.type() != fs::file_type::directory) {
    *why = path + " is there and is not a folder";
    return Status::Ok();
  }
  const bool empty = fs::is_empty(at, ec);
  if (ec) return Status::IOError(path + ": cannot read the folder: " + ec.message());
  if (!empty) *why = path + " is a folder that holds files already";
  *usable = empty;
  return Status::Ok();
}

Status makeDirectories(const std::string& path) {
  // Like mkdir -p: a prefix that cannot be made (a drive, a folder already
  // there under another spelling) is fine as long as the whole path is.
  Status first;
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && !isPathSeparator(path[i])) continue;
    if (isPathSeparator(path[i - 1])) continue;
    Status s = createFolder(path.substr(0, i));
    if (!s.ok() && first.ok()) first = s;
  }
  return first;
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

Status renamePath(const std::string& from, const std::string& to) {
  if (faults::hit(FileOp::Rename)) return injected(from, "cannot rename");
  Status s = sysRenamePath(from, to);
  if (s.ok() && faults::keepingWrites()) faults::noteRenamed(from, to);
  return s;
}

Status removePath(const std::string& path) {
  if (faults::hit(FileOp::Rename)) return injected(path, "cannot remove");
  std::string content;
  if (faults::keepingWrites()) {
    std::ifstream in(path, std::ios::binary);
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  Status s = sysRemovePath(path);
  if (s.ok() && faults::keepingWrites()) faults::noteRemoved(path, content);
  return s;
}

Status syncFolderOf(const std::string& path) {
  if (faults::hit(FileOp::Sync)) return injected(path, "cannot sync its folder");
  Status s = sysSyncFolderOf(path);
  if (s.ok() && faults::keepingWrites()) faults::noteFolderSynced(path);
  return s;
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

Status copyBetween(File& source, int64_t from, File& dest, int64_t pos, int64_t limit,
                   int64_t alignment, BlockBuffer& buffer, int64_t* copied,
                   const std::function<void(int64_t)>& onCopied) {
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

Folder::~Folder() { close(); }

Folder::Folder(Folder&& other) noexcept
    : path_(std::move(other.path_)),
      final_(std::move(other.final_)),
      name_(std::move(other.name_)),
      handle_(std::exchange(other.handle_, kNoHandle)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    close();
    path_ = std::move(other.path_);
    final_ = std::move(other.final_);
    name_ = std::move(other.name_);
    handle_ = std::exchange(other.handle_, kNoHandle);
  }
  return *this;
}

void Folder::close() {
  if (handle_ != kNoHandle) closeHandle(handle_);
  handle_ = kNoHandle;
}

Status Folder::renameNoReplace(const std::string& from, const std::string& to) const {
  if (faults::hit(FileOp::Rename)) return injected(name_ + "/" + from, "cannot rename");
  return sysRename(from, to);
}
