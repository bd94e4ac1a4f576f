// The system's open files on Windows: positional ReadFile/WriteFile, a
// share mode that keeps other writers out, SetEndOfFile and
// FlushFileBuffers; and what the Windows files of the file layer share
// (file_win32.h).
#include "archive/file_win32.h"

#include <windows.h>
// These two need windows.h first.
#include <restartmanager.h>
#include <winternl.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "archive/file.h"
#include "archive/file_platform.h"
#include "archive/name_rules_win32.h"
#include "archive/utf16_win32.h"

bool notFound(DWORD err) { return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND; }

std::string systemReason(DWORD err) {
  // In English where the system has its English text: the program's own
  // words are English. A Windows without it says it in the user's
  // language, with the number that finds it in English anywhere.
  auto text = [err](DWORD language) {
    wchar_t* wide = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, err, language, reinterpret_cast<wchar_t*>(&wide), 0, nullptr);
    std::string reason = n > 0 && wide ? utf8OfWide(std::wstring_view(wide, n)) : std::string();
    if (wide) LocalFree(wide);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                               reason.back() == ' ' || reason.back() == '.')) {
      reason.pop_back();
    }
    return reason;
  };
  std::string reason = text(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  if (!reason.empty()) return reason;
  reason = text(MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT));
  return reason.empty() ? "error " + std::to_string(err)
                        : reason + " (error " + std::to_string(err) + ")";
}

Status windowsError(const std::string& what, DWORD err) {
  const std::string reason = systemReason(err);
  Status::Code code = Status::Code::IOError;
  if (notFound(err)) {
    code = Status::Code::NotFound;
  } else if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) {
    code = Status::Code::AlreadyExists;
  } else if (err == ERROR_DISK_FULL || err == ERROR_HANDLE_DISK_FULL) {
    code = Status::Code::NoSpace;
  } else if (err == ERROR_ACCESS_DENIED || err == ERROR_WRITE_PROTECT) {
    code = Status::Code::Denied;
  }
  return Status::Error(code, what + ": " + reason);
}

std::string reasonOf(const std::error_code& ec) {
  if (ec.category() == std::system_category()) return systemReason(static_cast<DWORD>(ec.value()));
  return ec.message();
}

Status lastError(const std::string& what) { return windowsError(what, GetLastError()); }

namespace {

// The processes that hold the file at path, as the Restart Manager names
// them ("Game.exe (process 4242)", joined with ", "); "" where it cannot
// say. Loaded when needed, so that the programs import nothing more than
// Windows' own core DLLs and run where it is missing.
std::string holdersOf(const std::wstring& path) {
  HMODULE rm = LoadLibraryW(L"rstrtmgr.dll");
  if (rm == nullptr) return "";
  using Start = DWORD(WINAPI*)(DWORD*, DWORD, WCHAR*);
  using Register = DWORD(WINAPI*)(DWORD, UINT, LPCWSTR*, UINT, RM_UNIQUE_PROCESS*, UINT, LPCWSTR*);
  using List = DWORD(WINAPI*)(DWORD, UINT*, UINT*, RM_PROCESS_INFO*, LPDWORD);
  using End = DWORD(WINAPI*)(DWORD);
  auto start =
      reinterpret_cast<Start>(reinterpret_cast<void*>(GetProcAddress(rm, "RmStartSession")));
  auto add = reinterpret_cast<Register>(
      reinterpret_cast<void*>(GetProcAddress(rm, "RmRegisterResources")));
  auto list = reinterpret_cast<List>(reinterpret_cast<void*>(GetProcAddress(rm, "RmGetList")));
  auto end = reinterpret_cast<End>(reinterpret_cast<void*>(GetProcAddress(rm, "RmEndSession")));
  std::string holders;
  DWORD session = 0;
  WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
  if (start && add && list && end && start(&session, 0, key) == ERROR_SUCCESS) {
    LPCWSTR files[] = {path.c_str()};
    RM_PROCESS_INFO found[8];
    UINT needed = 0, count = 8;
    DWORD reasons = 0;
    if (add(session, 1, files, 0, nullptr, 0, nullptr) == ERROR_SUCCESS &&
        list(session, &needed, &count, found, &reasons) == ERROR_SUCCESS) {
      for (UINT i = 0; i < count; ++i) {
        if (found[i].Process.dwProcessId == GetCurrentProcessId()) continue;
        // The program's file name where it can be read ("Game.exe"), else
        // the name the Restart Manager gives it.
        std::wstring name(found[i].strAppName);
        HANDLE process =
            OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, found[i].Process.dwProcessId);
        if (process != nullptr) {
          WCHAR image[MAX_PATH];
          DWORD size = MAX_PATH;
          if (QueryFullProcessImageNameW(process, 0, image, &size)) {
            std::wstring full(image, size);
            name = full.substr(full.find_last_of(L"\\/") + 1);
          }
          CloseHandle(process);
        }
        if (!holders.empty()) holders += ", ";
        holders +=
            utf8OfWide(name) + " (process " + std::to_string(found[i].Process.dwProcessId) + ")";
      }
    }
    end(session);
  }
  FreeLibrary(rm);
  return holders;
}

OVERLAPPED at(int64_t pos) {
  OVERLAPPED o{};
  o.Offset = static_cast<DWORD>(static_cast<uint64_t>(pos));
  o.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(pos) >> 32);
  return o;
}

constexpr size_t kMaxCall = size_t{1} << 30;  // ReadFile/WriteFile take a DWORD

// The failure of a call on an open file, in the file's own words.
Status error(const File& file, const char* what, DWORD err) {
  return windowsError(file.name() + ": " + what, err);
}

}  // namespace

bool stampOfHandle(HANDLE h, FileStamp* stamp, bool* directory) {
  FILE_BASIC_INFO basic;
  FILE_STANDARD_INFO standard;
  struct {
    LARGE_INTEGER index;
  } internal;
  IO_STATUS_BLOCK io;
  constexpr auto kFileInternalInformation = static_cast<FILE_INFORMATION_CLASS>(6);
  if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) ||
      !GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard)) {
    return false;
  }
  const NTSTATUS status =
      NtQueryInformationFile(h, &io, &internal, sizeof internal, kFileInternalInformation);
  if (status != 0) {
    SetLastError(RtlNtStatusToDosError(status));
    return false;
  }
  stamp->identity = {0, static_cast<uint64_t>(internal.index.QuadPart)};
  stamp->size = standard.EndOfFile.QuadPart;
  stamp->modified = basic.LastWriteTime.QuadPart;
  stamp->changed = basic.ChangeTime.QuadPart;
  *directory = standard.Directory != FALSE;
  return true;
}

std::wstring finalPathOf(HANDLE h) {
  std::wstring out(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(h, out.data(), static_cast<DWORD>(out.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return L"";
    if (n < out.size()) {
      out.resize(n);
      return out;
    }
    out.resize(n + 1);
  }
}

void closeHandle(NativeHandle handle) { CloseHandle(handle); }

const int64_t kFileClockTicksPerSecond = 10000000;

int64_t fileClockNow() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return static_cast<int64_t>((static_cast<uint64_t>(now.dwHighDateTime) << 32) |
                              now.dwLowDateTime);
}

Status SystemFileSystem::openArchive(const std::string& path, File::Access access, File* file) {
  // A run that writes shares nothing: any other handle on the archive (the
  // game's, even one that only reads it and lets others write, as
  // fopen(path, "rb") does) keeps the run out, and none can be opened while
  // it lives, so no program reads an index the run is changing. A reader
  // shares reading only: it lists and extracts while the game reads the
  // archive, and keeps out any program that writes it, and a run.
  const bool write = access == File::Access::Write;
  const DWORD rights = write ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
  const DWORD share = write ? 0 : FILE_SHARE_READ;
  HANDLE h = CreateFileW(userPath(path).c_str(), rights, share, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION) {
      return archiveInUse(path, holdersOf(userPath(path)));
    }
    return windowsError(path + ": cannot open", err);
  }
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return Status::Error(Status::Code::NotRegular, path + ": cannot open: not a regular file");
  }
  file->adopt(h, path);
  return Status::Ok();
}

// The share mode that openArchive asked for keeps every other handle out
// of a run's archive, and every writer out of a reader's: that is the lock.
Status SystemFileSystem::lock(File&, File::Access) { return Status::Ok(); }

Status SystemFileSystem::openForUpdate(const std::string& path, File::Access access, File* file) {
  DWORD rights = access == File::Access::Write ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
  HANDLE h = CreateFileW(userPath(path).c_str(), rights, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION) {
      return heldByAnother(path, holdersOf(userPath(path)));
    }
    return windowsError(path + ": cannot open", err);
  }
  file->adopt(h, path);
  return Status::Ok();
}

Status SystemFileSystem::create(const std::string& path, File* file) {
  HANDLE h = CreateFileW(userPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                         nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastError(path + ": cannot create");
  file->adopt(h, path);
  return Status::Ok();
}

Status SystemFileSystem::openReplacement(const std::string& path, std::string name, File* file,
                                         FileStamp* stamp) {
  const Status notRegular =
      Status::Error(Status::Code::NotRegular, name + ": cannot open: not a regular file");
  // CON, NUL, COM1 and the other device names, in any folder: the full path
  // names the device itself. Some of them cannot even be opened.
  wchar_t full[MAX_PATH + 8];
  DWORD n = GetFullPathNameW(wideName(path).c_str(), MAX_PATH + 8, full, nullptr);
  if (n > 4 && n < MAX_PATH + 8 && std::wstring(full, 4) == L"\\\\.\\") return notRegular;
  const std::wstring wide = indexPath(path);
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    // A folder fails to open with "access denied": its attributes decide.
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return notRegular;
    }
    // A handle that shares no reading: a program that holds the file (an
    // editor that keeps it open), or this run's own archive under another
    // name (a hard link), which shares nothing; Busy, for the caller to
    // tell them apart.
    if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION) {
      return Status::Error(Status::Code::Busy, heldByAnother(name, holdersOf(wide)).message());
    }
    return windowsError(name + ": cannot open", err);
  }
  // Pipes and anything else that is not a file on a disk.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return notRegular;
  }
  file->adopt(h, std::move(name));
  Status s = this->stamp(*file, stamp);
  if (!s.ok()) file->close();
  return s;
}

void SystemFileSystem::close(File& file) { closeHandle(file.handle_); }

Status SystemFileSystem::read(File& file, int64_t pos, void* buf, size_t len, size_t* got) {
  DWORD n = 0;
  OVERLAPPED o = at(pos);
  DWORD want = static_cast<DWORD>(len < kMaxCall ? len : kMaxCall);
  if (!ReadFile(file.handle_, buf, want, &n, &o)) {
    DWORD err = GetLastError();
    if (err != ERROR_HANDLE_EOF) return error(file, "read failed", err);
    n = 0;
  }
  *got = n;
  return Status::Ok();
}

Status SystemFileSystem::write(File& file, int64_t pos, const void* buf, size_t len,
                               size_t* wrote) {
  DWORD n = 0;
  OVERLAPPED o = at(pos);
  DWORD want = static_cast<DWORD>(len < kMaxCall ? len : kMaxCall);
  if (!WriteFile(file.handle_, buf, want, &n, &o)) {
    return error(file, "write failed", GetLastError());
  }
  if (n == 0) return error(file, "write failed", ERROR_DISK_FULL);
  *wrote = n;
  return Status::Ok();
}

Status SystemFileSystem::size(File& file, int64_t* size) {
  LARGE_INTEGER n;
  if (!GetFileSizeEx(file.handle_, &n)) return error(file, "cannot measure", GetLastError());
  *size = n.QuadPart;
  return Status::Ok();
}

Status SystemFileSystem::identity(File& file, FileIdentity* id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file.handle_, &info)) {
    return error(file, "cannot identify", GetLastError());
  }
  id->device = info.dwVolumeSerialNumber;
  id->file = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return Status::Ok();
}

Status SystemFileSystem::stamp(File& file, FileStamp* stamp) {
  bool directory = false;
  if (!stampOfHandle(file.handle_, stamp, &directory)) {
    return error(file, "cannot look at it", GetLastError());
  }
  return Status::Ok();
}

Status SystemFileSystem::finalName(File& file, std::string* name) {
  const std::wstring final = finalPathOf(file.handle_);
  if (!final.empty()) {
    *name = utf8OfWide(std::wstring_view(final).substr(final.find_last_of(L'\\') + 1));
    return Status::Ok();
  }
  // No final path (Wine gives none past MAX_PATH): the name that the
  // folder lists for the path it was opened by, which is the long name in
  // the folder's case too. A file open without FILE_SHARE_DELETE, as the
  // archive is, keeps that name meanwhile. A link there would give the
  // link's own name, not its file's.
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW(userPath(file.name()).c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return error(file, "cannot tell its name", GetLastError());
  FindClose(h);
  if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    return Status::IOError(file.name() + ": cannot tell its name: it is a link");
  }
  *name = utf8OfWide(found.cFileName);
  return Status::Ok();
}

Status SystemFileSystem::linkCount(File& file, uint64_t* count) {
  // FileStandardInfo, not GetFileInformationByHandle, which asks for the
  // volume's serial number too (see stampOfHandle).
  FILE_STANDARD_INFO standard;
  if (!GetFileInformationByHandleEx(file.handle_, FileStandardInfo, &standard, sizeof standard)) {
    return error(file, "cannot look at it", GetLastError());
  }
  *count = standard.NumberOfLinks;
  return Status::Ok();
}

Status SystemFileSystem::freeSpace(File& file, int64_t* bytes) {
  // The volume the open file is on, asked of its handle: the name it was
  // opened by may be relative to another drive (D:archive).
  ULARGE_INTEGER available;
  const std::wstring final = finalPathOf(file.handle_);
  // The volume's path is never longer than the file's. Where the system
  // cannot say (Wine refuses a path past MAX_PATH), the drive or share the
  // final path begins with.
  std::wstring volume(final.size() + 1, L'\0');
  if (!final.empty() &&
      !GetVolumePathNameW(final.c_str(), volume.data(), static_cast<DWORD>(volume.size()))) {
    const bool unc = final.rfind(L"\\\\?\\UNC\\", 0) == 0;
    size_t end = unc ? final.find(L'\\', final.find(L'\\', 8) + 1) : final.find(L'\\', 4);
    volume = final.substr(0, end == std::wstring::npos ? final.size() : end + 1);
  }
  if (final.empty()) {
    // No final path (Wine gives none past MAX_PATH): the folder of the name
    // it was opened by, the current one for a bare name.
    const std::string& name = file.name();
    const size_t cut = name.find_last_of("/\\");
    volume = cut == std::string::npos ? L"" : userPath(name.substr(0, cut + 1));
  }
  if (!GetDiskFreeSpaceExW(volume.empty() ? nullptr : volume.c_str(), &available, nullptr,
                           nullptr)) {
    return error(file, "cannot measure the free space", GetLastError());
  }
  *bytes = static_cast<int64_t>(available.QuadPart);
  return Status::Ok();
}

Status SystemFileSystem::truncate(File& file, int64_t length) {
  LARGE_INTEGER pos;
  pos.QuadPart = length;
  if (!SetFilePointerEx(file.handle_, pos, nullptr, FILE_BEGIN) || !SetEndOfFile(file.handle_)) {
    return error(file, "truncate failed", GetLastError());
  }
  return Status::Ok();
}

Status SystemFileSystem::sync(File& file) {
  if (!FlushFileBuffers(file.handle_)) return error(file, "sync failed", GetLastError());
  return Status::Ok();
}
