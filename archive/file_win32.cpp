// The file type on Windows: positional ReadFile/WriteFile, a share mode that
// keeps other writers out, SetEndOfFile and FlushFileBuffers. Names reach the
// narrow (ANSI) API unchanged, as the index holds them.
#include <windows.h>

#include "archive/file.h"

namespace {

// The one place where GetLastError() becomes text.
Status windowsError(const char* what, DWORD err) {
  char* text = nullptr;
  DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, err, MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT),
                           reinterpret_cast<char*>(&text), 0, nullptr);
  std::string reason = n > 0 && text ? std::string(text, n) : "error " + std::to_string(err);
  if (text) LocalFree(text);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.')) {
    reason.pop_back();
  }
  return Status::Error(std::string(what) + ": " + reason);
}

Status lastError(const char* what) { return windowsError(what, GetLastError()); }

OVERLAPPED at(int64_t pos) {
  OVERLAPPED o{};
  o.Offset = static_cast<DWORD>(static_cast<uint64_t>(pos));
  o.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(pos) >> 32);
  return o;
}

constexpr size_t kMaxCall = size_t{1} << 30;  // ReadFile/WriteFile take a DWORD

Status makeDirectories(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/' && path[i] != '\\') continue;
    std::string part = path.substr(0, i);
    if (part.size() == 2 && part[1] == ':') continue;  // a drive
    if (CreateDirectoryA(part.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) continue;
    return lastError(("cannot create the folder " + part).c_str());
  }
  return Status::Ok();
}

bool notFound(DWORD err) { return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND; }

}  // namespace

bool isPathSeparator(char c) { return c == '/' || c == '\\'; }

long processId() { return static_cast<long>(GetCurrentProcessId()); }

Status lookUp(const std::string& path, PathKind* kind) {
  *kind = PathKind::Present;
  if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) return Status::Ok();
  DWORD err = GetLastError();
  if (!notFound(err)) return windowsError("cannot look it up", err);
  *kind = PathKind::Absent;
  return Status::Ok();
}

Folder::~Folder() { close(); }

Folder::Folder(Folder&& other) noexcept : path_(std::move(other.path_)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
  path_ = std::move(other.path_);
  return *this;
}

void Folder::close() {}

Status Folder::openOrCreate(const std::string& path) {
  path_ = path;
  Status s = makeDirectories(path);
  if (!s.ok) return s;
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return lastError(("cannot open the folder " + path).c_str());
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return Status::Error("cannot use the folder " + path + ": a file is in the way");
  }
  return Status::Ok();
}

Status Folder::openChild(const std::string& name, Folder* child) const {
  child->path_ = path_ + "/" + name;
  const char* path = child->path_.c_str();
  if (!CreateDirectoryA(path, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return lastError("cannot create it");
  }
  // Windows has no descriptor to resolve a name against: the component's
  // own attributes decide, and a junction or a link is never entered.
  DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return lastError("cannot open it");
  }
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    return Status::Error("it is a symbolic link or a junction, which is never followed");
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return Status::Error("a file is in the way");
  }
  return Status::Ok();
}

Status Folder::contains(const std::string& name, bool* exists) const {
  *exists = GetFileAttributesA((path_ + "/" + name).c_str()) != INVALID_FILE_ATTRIBUTES;
  if (*exists) return Status::Ok();
  DWORD err = GetLastError();
  if (notFound(err)) return Status::Ok();
  return windowsError("cannot look it up", err);
}

Status Folder::createFile(const std::string& name, File* file, bool* exists) const {
  file->close();
  *exists = false;
  // CREATE_NEW never opens what is there, a link included.
  HANDLE h = CreateFileA((path_ + "/" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    *exists = err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS;
    return windowsError("cannot create", err);
  }
  file->handle_ = h;
  return Status::Ok();
}

Status Folder::renameOnce(const std::string& from, const std::string& to, bool* exists) const {
  // Without MOVEFILE_REPLACE_EXISTING a name that is taken stays as it is.
  if (MoveFileExA((path_ + "/" + from).c_str(), (path_ + "/" + to).c_str(), MOVEFILE_WRITE_THROUGH)) {
    return Status::Ok();
  }
  DWORD err = GetLastError();
  *exists = err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS;
  return windowsError("cannot rename", err);
}

Status Folder::remove(const std::string& name) const {
  if (DeleteFileA((path_ + "/" + name).c_str())) return Status::Ok();
  return lastError("cannot remove");
}

File::~File() { close(); }

File::File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = INVALID_HANDLE_VALUE; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    other.handle_ = INVALID_HANDLE_VALUE;
  }
  return *this;
}

bool File::isOpen() const { return handle_ != INVALID_HANDLE_VALUE; }

void File::close() {
  if (isOpen()) CloseHandle(handle_);  // closing also ends the share mode's hold
  handle_ = INVALID_HANDLE_VALUE;
}

Status File::openArchive(const std::string& path, bool* busy, Access access) {
  close();
  *busy = false;
  // Sharing reads only: no other process may open the archive for writing
  // while this handle lives, and one that already has it open for writing
  // keeps us out. Readers let each other in.
  DWORD rights = access == Access::Write ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
  HANDLE h = CreateFileA(path.c_str(), rights, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION) {
      *busy = true;
      return Status::Error("cannot open: the archive is in use by another process");
    }
    return windowsError("cannot open", err);
  }
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return Status::Error("cannot open: not a regular file");
  }
  handle_ = h;
  return Status::Ok();
}

Status File::openReplacement(const std::string& path, bool* regular) {
  close();
  *regular = false;
  // A directory fails to open with "access denied": its attributes decide.
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return Status::Ok();
  }
  // CON, NUL, COM1 and the other device names, in any folder: the full path
  // names the device itself. Some of them cannot even be opened.
  char full[MAX_PATH + 8];
  DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
  if (n > 4 && n < sizeof full && std::string(full, 4) == "\\\\.\\") return Status::Ok();
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastError("cannot open");
  // Pipes and anything else that is not a file on a disk.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return Status::Ok();
  }
  *regular = true;
  handle_ = h;
  return Status::Ok();
}

Status File::readSome(int64_t pos, void* buf, size_t len, size_t* got) {
  DWORD n = 0;
  OVERLAPPED o = at(pos);
  DWORD want = static_cast<DWORD>(len < kMaxCall ? len : kMaxCall);
  if (!ReadFile(handle_, buf, want, &n, pos < 0 ? nullptr : &o)) {
    DWORD err = GetLastError();
    if (err != ERROR_HANDLE_EOF) return windowsError("read failed", err);
    n = 0;
  }
  *got = n;
  return Status::Ok();
}

Status File::writeSome(int64_t pos, const void* buf, size_t len, size_t* wrote) {
  DWORD n = 0;
  OVERLAPPED o = at(pos);
  DWORD want = static_cast<DWORD>(len < kMaxCall ? len : kMaxCall);
  if (!WriteFile(handle_, buf, want, &n, &o)) return lastError("write failed");
  if (n == 0) return windowsError("write failed", ERROR_DISK_FULL);
  *wrote = n;
  return Status::Ok();
}

Status File::copySome(File& /*source*/, int64_t /*from*/, int64_t /*pos*/, size_t /*len*/,
                      size_t* copied, CopyFailure* failure) {
  *copied = 0;
  *failure = CopyFailure::Unsupported;
  return Status::Ok();
}

Status File::size(int64_t* size) {
  LARGE_INTEGER n;
  if (!GetFileSizeEx(handle_, &n)) return lastError("cannot measure");
  *size = n.QuadPart;
  return Status::Ok();
}

Status File::identity(FileIdentity* id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle_, &info)) return lastError("cannot identify");
  id->device = info.dwVolumeSerialNumber;
  id->file = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return Status::Ok();
}

Status File::truncateOnce(int64_t length) {
  LARGE_INTEGER pos;
  pos.QuadPart = length;
  if (!SetFilePointerEx(handle_, pos, nullptr, FILE_BEGIN) || !SetEndOfFile(handle_)) {
    return lastError("truncate failed");
  }
  return Status::Ok();
}

Status File::syncOnce() {
  if (!FlushFileBuffers(handle_)) return lastError("sync failed");
  return Status::Ok();
}
