// The file layer on Windows: positional ReadFile/WriteFile, a share mode
// that keeps other writers out, SetEndOfFile and FlushFileBuffers. Names
// reach the narrow (ANSI) API unchanged, as the index holds them.
#include <io.h>
#include <windows.h>
// These two need windows.h first.
#include <restartmanager.h>
#include <winternl.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/file.h"
#include "archive/file_platform.h"

namespace {

bool notFound(DWORD err) { return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND; }

// The one place where GetLastError() becomes text.
Status windowsError(const std::string& what, DWORD err) {
  char* text = nullptr;
  DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, err, MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT), reinterpret_cast<char*>(&text), 0,
      nullptr);
  std::string reason = n > 0 && text ? std::string(text, n) : "error " + std::to_string(err);
  if (text) LocalFree(text);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.')) {
    reason.pop_back();
  }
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

Status lastError(const std::string& what) { return windowsError(what, GetLastError()); }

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
        int n = WideCharToMultiByte(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), nullptr,
                                    0, nullptr, nullptr);
        std::string text(static_cast<size_t>(n), '\0');
        WideCharToMultiByte(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), text.data(), n,
                            nullptr, nullptr);
        if (!holders.empty()) holders += ", ";
        holders += text + " (process " + std::to_string(found[i].Process.dwProcessId) + ")";
      }
    }
    end(session);
  }
  FreeLibrary(rm);
  return holders;
}

// A rename without replacing, retried while another program holds the file
// for a moment (a virus scanner or an indexer looking at a file just
// written): up to ten times over about a second, as the common runtimes do.
// false with GetLastError() set.
bool renameWaiting(const std::wstring& from, const std::wstring& to) {
  for (int attempt = 0;; ++attempt) {
    // Without MOVEFILE_REPLACE_EXISTING a name that is taken stays as it
    // is; MOVEFILE_WRITE_THROUGH returns once the rename is on the disk.
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
    const DWORD err = GetLastError();
    if ((err != ERROR_SHARING_VIOLATION && err != ERROR_LOCK_VIOLATION) || attempt == 9) {
      SetLastError(err);
      return false;
    }
    Sleep(100);
  }
}

// The stamp of an open file from three cheap questions: the file's times,
// its size and its index on its volume. GetFileInformationByHandle would
// also ask for the volume's serial number, which costs a hundred times the
// rest on some systems; the stamp's device is 0 instead. false with
// GetLastError() set where a question fails.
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

OVERLAPPED at(int64_t pos) {
  OVERLAPPED o{};
  o.Offset = static_cast<DWORD>(static_cast<uint64_t>(pos));
  o.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(pos) >> 32);
  return o;
}

constexpr size_t kMaxCall = size_t{1} << 30;  // ReadFile/WriteFile take a DWORD

std::wstring widen(const std::string& s, UINT codePage) {
  if (s.empty()) return std::wstring();
  int n = MultiByteToWideChar(codePage, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(codePage, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// A path as the wide API takes it. Past MAX_PATH it must be absolute and
// prefixed with \\?\ (which turns off the system's own clean-up of the
// path, so GetFullPathNameW does that first). What counts is the length of
// the full path: a short relative path under a deep working folder is past
// it too.
std::wstring native(const std::wstring& path) {
  if (path.rfind(L"\\\\?\\", 0) == 0) return path;
  const bool absolute =
      (path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/')) ||
      path.rfind(L"\\\\", 0) == 0;
  if (absolute && path.size() < 240) return path;
  DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  full.resize(n);
  if (full.size() < 240) return path;
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// Whether bytes are valid UTF-8 (ASCII is).
bool isUtf8(const std::string& bytes) {
  return bytes.empty() || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(),
                                              static_cast<int>(bytes.size()), nullptr, 0) > 0;
}

// The one reading of an index name (or a path made of one): bytes that
// are valid UTF-8 as the same Unicode name as on Linux, any other through
// the system code page, as the narrow API reads them.
std::wstring wideName(const std::string& bytes) {
  return widen(bytes, isUtf8(bytes) ? CP_UTF8 : CP_ACP);
}

// Paths the user gave on the command line (the archive, its journal, the
// folder to extract into) arrive as UTF-8; names from the index are the
// archive's bytes, read in the system code page as the narrow API would.
std::wstring userPath(const std::string& utf8) { return native(widen(utf8, CP_UTF8)); }
std::wstring indexPath(const std::string& bytes) { return native(wideName(bytes)); }

// wide text as UTF-8.
std::string utf8Of(std::wstring_view wide) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string text(static_cast<size_t>(n > 0 ? n : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n,
                      nullptr, nullptr);
  return text;
}

// The path the system gives an open handle, its names as the folders hold
// them (the long names, in their case), or "" where it cannot tell.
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

// The final path of the folder at path, itself never followed if it is a
// link; "" where the system cannot tell.
std::wstring finalPathOfFolder(const std::wstring& path) {
  HANDLE h = CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return L"";
  std::wstring final = finalPathOf(h);
  CloseHandle(h);
  return final;
}

// Whether a final path is the one expected of it: names compare without
// regard to case, as the file system compares them. Where the system
// gives none (Wine, past MAX_PATH), it cannot tell, and nothing is refused.
bool isExpectedPath(const std::wstring& actual, const std::wstring& expected) {
  return actual.empty() ||
         CompareStringOrdinal(actual.c_str(), -1, expected.c_str(), -1, TRUE) == CSTR_EQUAL;
}

const char kReplacedByLink[] =
    "a folder on its way was replaced by a link while this ran, and nothing is written through it";

}  // namespace

void closeHandle(NativeHandle handle) { CloseHandle(handle); }

Status createFolder(const std::string& path) {
  if (CreateDirectoryW(userPath(path).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) {
    return Status::Ok();
  }
  return lastError("cannot create the folder " + path);
}

namespace {

// bytes read in the system code page, as UTF-8 text.
std::string codePageText(const std::string& bytes) {
  const std::wstring wide = widen(bytes, CP_ACP);
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string text(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n,
                      nullptr, nullptr);
  return text;
}

}  // namespace

std::string codePageSpelling(const std::string& bytes) {
  // Only a name that holds bytes beyond ASCII reads otherwise.
  if (std::all_of(bytes.begin(), bytes.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; }) ||
      !isUtf8(bytes)) {
    return "";
  }
  std::string text = codePageText(bytes);
  return text == bytes ? "" : text;
}

std::string nameAsText(const std::string& bytes) {
  return isUtf8(bytes) ? bytes : codePageText(bytes);
}

const int64_t kFileClockTicksPerSecond = 10000000;

int64_t fileClockNow() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return static_cast<int64_t>((static_cast<uint64_t>(now.dwHighDateTime) << 32) |
                              now.dwLowDateTime);
}

Status stampAt(const std::string& path, FileStamp* stamp, bool* regular) {
  // Attributes only: no right to read is asked, and a folder opens too.
  HANDLE h = CreateFileW(indexPath(path).c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastError(path + ": cannot look at it");
  bool directory = false;
  const bool ok = stampOfHandle(h, stamp, &directory);
  const DWORD err = GetLastError();
  CloseHandle(h);
  if (!ok) return windowsError(path + ": cannot look at it", err);
  *regular = !directory;
  return Status::Ok();
}

// A process may hold millions of handles; a run keeps this many files open
// at most.
long openFileBudget() { return 16384; }

void makeRoomToOpen(size_t) {}  // a handle table grows at no such cost

long processId() { return static_cast<long>(GetCurrentProcessId()); }

bool processRunning(long pid) {
  if (pid <= 0) return false;
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  const bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return running;
}

Status lookUp(const std::string& path, PathKind* kind) {
  *kind = PathKind::Present;
  if (GetFileAttributesW(indexPath(path).c_str()) != INVALID_FILE_ATTRIBUTES) return Status::Ok();
  DWORD err = GetLastError();
  if (err == ERROR_INVALID_NAME || err == ERROR_FILENAME_EXCED_RANGE) {
    *kind = PathKind::Unnameable;
    return windowsError("the name", err);
  }
  if (!notFound(err)) return windowsError("cannot look it up", err);
  *kind = PathKind::Absent;
  return Status::Ok();
}

namespace {

// An ASCII letter in upper case, as the file system compares names.
constexpr char upperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// A name the listing compares: printable ASCII that no Windows rule turns
// into another name (no trailing dot or space, no ~ of a short name, no
// device such as CON or NUL, nothing the system refuses).
template <typename Char>
bool isPlainName(std::basic_string_view<Char> name) {
  // Printable ASCII but these, by table: the scan asks it of every entry.
  static constexpr auto kPlain = [] {
    std::array<bool, 128> plain{};
    for (int c = 0x20; c < 0x7f; ++c) plain[static_cast<size_t>(c)] = true;
    for (char c : std::string_view("<>:\"/\\|?*~")) plain[static_cast<size_t>(c)] = false;
    return plain;
  }();
  if (name.empty() || name.size() > 255) return false;
  if (name.back() == '.' || name.back() == ' ') return false;
  for (Char c : name) {
    const auto u = static_cast<uint32_t>(c);
    if (u >= kPlain.size() || !kPlain[u]) return false;
  }
  // CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, with or without an
  // extension: any name that begins like one is left to the lookup.
  // The first three letters in upper case as one number, against each
  // device's.
  auto stemOf = [](auto text, size_t size) {
    uint32_t stem = 0;
    for (size_t i = 0; i < 3 && i < size; ++i) {
      stem |=
          static_cast<uint32_t>(static_cast<unsigned char>(upperAscii(static_cast<char>(text[i]))))
          << (8 * i);
    }
    return stem;
  };
  static constexpr uint32_t kDevices[] = {stemOf("CON", 3), stemOf("PRN", 3), stemOf("AUX", 3),
                                          stemOf("NUL", 3), stemOf("COM", 3), stemOf("LPT", 3)};
  const uint32_t stem = stemOf(name.data(), name.size());  // ASCII, checked above
  for (uint32_t device : kDevices) {
    if (stem == device) return false;
  }
  return true;
}

// ASCII letters in upper case, as the file system compares them.
template <typename Char>
std::string folded(std::basic_string_view<Char> name) {
  std::string out(name.size(), '\0');
  for (size_t i = 0; i < name.size(); ++i) {
    out[i] = upperAscii(static_cast<char>(name[i]));
  }
  return out;
}

// The same for a plain name (comparable: at most 255 characters; a longer
// one is cut, never written past the buffer), on the stack: the scan asks a
// listing of every entry in a listed folder.
struct FoldedName {
  explicit FoldedName(std::string_view name) : size(std::min(name.size(), sizeof bytes)) {
    for (size_t i = 0; i < size; ++i) bytes[i] = upperAscii(name[i]);
  }
  std::string_view view() const { return {bytes, size}; }
  char bytes[255];
  size_t size;
};

}  // namespace

Status FolderListing::list(const std::string& path, bool* exists, bool /*stamps: always*/) {
  *exists = false;
  names_.clear();
  keyBits_.clear();
  certain_ = true;
  all_.clear();
  allSpelled_ = true;
  // One call returns a block of names with their sizes, times and indexes,
  // which the file's own handle would take three calls each to give.
  const std::wstring wide = indexPath(path);
  HANDLE h = CreateFileW(wide.c_str(), FILE_LIST_DIRECTORY,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    if (notFound(err) || err == ERROR_DIRECTORY) return Status::Ok();
    return windowsError(path + ": cannot list the folder", err);
  }
  alignas(8) static thread_local char buffer[65536];
  FILE_INFO_BY_HANDLE_CLASS next = FileIdBothDirectoryRestartInfo;
  bool first = true;
  while (GetFileInformationByHandleEx(h, next, buffer, sizeof buffer)) {
    next = FileIdBothDirectoryInfo;
    first = false;
    for (const char* p = buffer;;) {
      const auto* e = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(p);
      const std::wstring_view name(e->FileName, e->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") {
        // Every name, for the walk of gameFiles/ that lists files no entry
        // names.
        const DWORD kinds = e->FileAttributes;
        const Kind kind = (kinds & FILE_ATTRIBUTE_REPARSE_POINT) ? Kind::Other
                          : (kinds & FILE_ATTRIBUTE_DIRECTORY)   ? Kind::Folder
                                                                 : Kind::File;
        const int n =
            WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, name.data(),
                                static_cast<int>(name.size()), nullptr, 0, nullptr, nullptr);
        if (n <= 0) {
          allSpelled_ = false;
        } else {
          std::string text(static_cast<size_t>(n), '\0');
          WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, name.data(),
                              static_cast<int>(name.size()), text.data(), n, nullptr, nullptr);
          all_.emplace_back(std::move(text), kind);
        }
        if (!isPlainName(name)) {
          // It may match a plain name in ways this comparison cannot tell.
          certain_ = false;
        } else {
          Listed listed;
          const DWORD attributes = e->FileAttributes;
          if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
            listed.spelling.assign(name.begin(), name.end());
            listed.stamped = (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
            listed.stamp.identity = {0, static_cast<uint64_t>(e->FileId.QuadPart)};
            listed.stamp.size = e->EndOfFile.QuadPart;
            listed.stamp.modified = e->LastWriteTime.QuadPart;
            listed.stamp.changed = e->ChangeTime.QuadPart;
          }
          auto [at, added] = names_.emplace(folded(name), std::move(listed));
          if (!added) at->second = Listed{};  // a folder whose names differ by case
        }
      }
      if (e->NextEntryOffset == 0) break;
      p += e->NextEntryOffset;
    }
  }
  const DWORD err = GetLastError();
  CloseHandle(h);
  noteKeys();
  if (err == ERROR_NO_MORE_FILES) {
    *exists = true;
    return Status::Ok();
  }
  // A file at path opens too, and lists nothing: no folder is there. (An
  // empty folder still lists its . and ..)
  if (first) {
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return Status::Ok();
    }
  }
  return windowsError(path + ": cannot list the folder", err);
}

bool FolderListing::entries(std::vector<std::pair<std::string, Kind>>* out) const {
  *out = all_;
  return allSpelled_;
}

const FileStamp* FolderListing::stampOf(std::string_view component) const {
  if (!comparable(component)) return nullptr;
  const Listed* listed = find(FoldedName(component).view(), component);
  return listed != nullptr && listed->stamped ? &listed->stamp : nullptr;
}

bool FolderListing::comparable(std::string_view component) { return isPlainName(component); }

FolderListing::Answer FolderListing::answer(std::string_view component) const {
  if (!comparable(component)) return Answer::Ask;  // and so no longer than 255
  return answerFor(FoldedName(component).view(), component);
}

Status isSymbolicLink(const std::string& path, bool* link) {
  *link = false;
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW(userPath(path).c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return Status::Ok();
    return lastError(path + ": cannot look it up");
  }
  FindClose(h);
  // Other reparse points (a cloud file's placeholder, say) are files.
  *link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
          (found.dwReserved0 == IO_REPARSE_TAG_SYMLINK ||
           found.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
  return Status::Ok();
}

Status resolveLinks(const std::string& path, std::string* real) {
  *real = path;
  const std::wstring wide = userPath(path);
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return lastError(path + ": cannot look it up");
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return Status::Ok();
  HANDLE h = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastError(path + ": cannot follow its link");
  std::wstring final(32768, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h, final.data(), static_cast<DWORD>(final.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  Status s =
      n == 0 || n >= final.size() ? lastError(path + ": cannot follow its link") : Status::Ok();
  CloseHandle(h);
  if (!s.ok()) return s;
  final.resize(n);
  int size = WideCharToMultiByte(CP_UTF8, 0, final.data(), static_cast<int>(final.size()), nullptr,
                                 0, nullptr, nullptr);
  real->assign(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, final.data(), static_cast<int>(final.size()), real->data(), size,
                      nullptr, nullptr);
  return Status::Ok();
}

Status File::openArchive(const std::string& path, Access access) {
  close();
  // Sharing reads only: no other process may open the archive for writing
  // while this handle lives, and one that already has it open for writing
  // keeps us out. Readers let each other in.
  DWORD rights = access == Access::Write ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
  HANDLE h = CreateFileW(userPath(path).c_str(), rights, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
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
  adopt(h, path);
  return Status::Ok();
}

Status File::openForUpdate(const std::string& path, Access access) {
  close();
  DWORD rights = access == Access::Write ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
  HANDLE h = CreateFileW(userPath(path).c_str(), rights, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastError(path + ": cannot open");
  adopt(h, path);
  return Status::Ok();
}

Status File::sysCreate(const std::string& path) {
  close();
  HANDLE h = CreateFileW(userPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                         nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastError(path + ": cannot create");
  adopt(h, path);
  return Status::Ok();
}

Status File::openReplacement(const std::string& path, std::string name, FileStamp* stamp) {
  close();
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
    return windowsError(name + ": cannot open", err);
  }
  // Pipes and anything else that is not a file on a disk.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return notRegular;
  }
  adopt(h, std::move(name));
  Status s = this->stamp(stamp);
  if (!s.ok()) close();
  return s;
}

Status File::error(const char* what, unsigned long err) const {
  return windowsError(name_ + ": " + what, static_cast<DWORD>(err));
}

Status File::sysRead(int64_t pos, void* buf, size_t len, size_t* got) {
  DWORD n = 0;
  OVERLAPPED o = at(pos);
  DWORD want = static_cast<DWORD>(len < kMaxCall ? len : kMaxCall);
  if (!ReadFile(handle_, buf, want, &n, &o)) {
    DWORD err = GetLastError();
    if (err != ERROR_HANDLE_EOF) return error("read failed", err);
    n = 0;
  }
  *got = n;
  return Status::Ok();
}

Status File::sysWrite(int64_t pos, const void* buf, size_t len, size_t* wrote) {
  DWORD n = 0;
  OVERLAPPED o = at(pos);
  DWORD want = static_cast<DWORD>(len < kMaxCall ? len : kMaxCall);
  if (!WriteFile(handle_, buf, want, &n, &o)) return error("write failed", GetLastError());
  if (n == 0) return error("write failed", ERROR_DISK_FULL);
  *wrote = n;
  return Status::Ok();
}

Status File::size(int64_t* size) {
  LARGE_INTEGER n;
  if (!GetFileSizeEx(handle_, &n)) return error("cannot measure", GetLastError());
  *size = n.QuadPart;
  return Status::Ok();
}

Status File::identity(FileIdentity* id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle_, &info)) return error("cannot identify", GetLastError());
  id->device = info.dwVolumeSerialNumber;
  id->file = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return Status::Ok();
}

Status File::stamp(FileStamp* stamp) {
  bool directory = false;
  if (!stampOfHandle(handle_, stamp, &directory)) return error("cannot look at it", GetLastError());
  return Status::Ok();
}

Status File::finalName(std::string* name) {
  const std::wstring final = finalPathOf(handle_);
  if (!final.empty()) {
    *name = utf8Of(std::wstring_view(final).substr(final.find_last_of(L'\\') + 1));
    return Status::Ok();
  }
  // No final path (Wine gives none past MAX_PATH): the name that the
  // folder lists for the path it was opened by, which is the long name in
  // the folder's case too. A file open without FILE_SHARE_DELETE, as the
  // archive is, keeps that name meanwhile. A link there would give the
  // link's own name, not its file's.
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW(userPath(name_).c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return error("cannot tell its name", GetLastError());
  FindClose(h);
  if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    return Status::IOError(name_ + ": cannot tell its name: it is a link");
  }
  *name = utf8Of(found.cFileName);
  return Status::Ok();
}

Status File::linkCount(uint64_t* count) {
  // FileStandardInfo, not GetFileInformationByHandle, which asks for the
  // volume's serial number too (see stampOfHandle).
  FILE_STANDARD_INFO standard;
  if (!GetFileInformationByHandleEx(handle_, FileStandardInfo, &standard, sizeof standard)) {
    return error("cannot look at it", GetLastError());
  }
  *count = standard.NumberOfLinks;
  return Status::Ok();
}

Status File::sysFreeSpace(int64_t* bytes) {
  // The volume the open file is on, asked of its handle: the name it was
  // opened by may be relative to another drive (D:archive).
  ULARGE_INTEGER available;
  const std::wstring final = finalPathOf(handle_);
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
    const size_t cut = name_.find_last_of("/\\");
    volume = cut == std::string::npos ? L"" : userPath(name_.substr(0, cut + 1));
  }
  if (!GetDiskFreeSpaceExW(volume.empty() ? nullptr : volume.c_str(), &available, nullptr,
                           nullptr)) {
    return error("cannot measure the free space", GetLastError());
  }
  *bytes = static_cast<int64_t>(available.QuadPart);
  return Status::Ok();
}

Status File::sysTruncate(int64_t length) {
  LARGE_INTEGER pos;
  pos.QuadPart = length;
  if (!SetFilePointerEx(handle_, pos, nullptr, FILE_BEGIN) || !SetEndOfFile(handle_)) {
    return error("truncate failed", GetLastError());
  }
  return Status::Ok();
}

Status File::sysSync() {
  if (!FlushFileBuffers(handle_)) return error("sync failed", GetLastError());
  return Status::Ok();
}

Status sysRenamePath(const std::string& from, const std::string& to) {
  if (renameWaiting(userPath(from), userPath(to))) return Status::Ok();
  return lastError(from + ": cannot rename it to " + to);
}

Status sysRemovePath(const std::string& path) {
  if (DeleteFileW(userPath(path).c_str())) return Status::Ok();
  return lastError(path + ": cannot remove");
}

// A folder cannot be opened for syncing on Windows; the file's own flush
// and MOVEFILE_WRITE_THROUGH carry what there is.
Status sysSyncFolderOf(const std::string& /*path*/) { return Status::Ok(); }

bool readInDoubleByteCodePage(std::string_view name) {
  static const bool doubleByte = [] {
    CPINFO info;
    return GetCPInfo(CP_ACP, &info) && info.MaxCharSize > 1;
  }();
  return doubleByte && !isUtf8(std::string(name));
}

size_t nameCharLength(std::string_view name, size_t i) {
  // The system code page's lead bytes, and for each lead byte met the
  // second bytes that make one character with it, asked of the system
  // once.
  static const std::array<bool, 256> lead = [] {
    std::array<bool, 256> out{};
    for (int b = 0x80; b < 256; ++b) out[b] = IsDBCSLeadByteEx(CP_ACP, static_cast<BYTE>(b)) != 0;
    return out;
  }();
  static std::array<std::unique_ptr<std::bitset<256>>, 256> pairs;
  const auto b = static_cast<unsigned char>(name[i]);
  if (!lead[b] || i + 1 >= name.size()) return 1;
  if (!pairs[b]) {
    auto row = std::make_unique<std::bitset<256>>();
    for (int t = 1; t < 256; ++t) {
      const char two[2] = {static_cast<char>(b), static_cast<char>(t)};
      wchar_t wide[2];
      (*row)[static_cast<size_t>(t)] =
          MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, two, 2, wide, 2) == 1;
    }
    pairs[b] = std::move(row);
  }
  return (*pairs[b])[static_cast<unsigned char>(name[i + 1])] ? 2 : 1;
}

// Windows has no descriptor to resolve a name against: a folder is its
// path, and each component's own attributes decide whether it is entered.
// Between that check and a later file created by the path, a folder on the
// way may be replaced by a link: so every folder opened and every file
// created is asked for its final path, which must be the one the folder
// had when it was opened with the names below it.

Status Folder::openOrCreate(const std::string& path) {
  // The full path, as the system makes it of what the user typed: a
  // trailing space or dot goes ("out2 " is made as out2), so the names
  // below it are paths into the folder made.
  path_ = widen(path, CP_UTF8);
  if (DWORD n = GetFullPathNameW(path_.c_str(), 0, nullptr, nullptr); n > 0) {
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(path_.c_str(), n, full.data(), nullptr);
    if (n > 0 && n < full.size()) path_ = full.substr(0, n);
  }
  name_ = path;
  Status made = makeDirectories(path);
  DWORD attributes = GetFileAttributesW(native(path_).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    // The folder the user named, links in its path followed.
    HANDLE h = CreateFileW(native(path_).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    final_.clear();
    if (h != INVALID_HANDLE_VALUE) {
      final_ = finalPathOf(h);
      CloseHandle(h);
    }
    return Status::Ok();
  }
  if (!made.ok()) return made;
  if (attributes == INVALID_FILE_ATTRIBUTES) return lastError("cannot open the folder " + path);
  return Status::IOError("cannot use the folder " + path + ": a file is in the way");
}

// The wide path of name (the index's bytes) in a folder.
std::wstring Folder::at(const std::string& name) const {
  return native(path_ + L"\\" + widen(name, CP_UTF8));
}

Status Folder::openChild(const std::string& component, std::string childName, Folder* child) const {
  child->path_ = path_ + L"\\" + widen(component, CP_UTF8);
  child->final_ = final_.empty() ? L"" : final_ + L"\\" + widen(component, CP_UTF8);
  child->name_ = std::move(childName);
  auto fail = [&](const std::string& why) {
    return Status::IOError("cannot use the folder " + child->name_ + ": " + why);
  };
  const std::wstring path = native(child->path_);
  if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return windowsError("cannot use the folder " + child->name_ + ": cannot create it",
                        GetLastError());
  }
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return windowsError("cannot use the folder " + child->name_ + ": cannot open it",
                        GetLastError());
  }
  // A junction or a link is never entered.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    return fail("it is a symbolic link or a junction, which is never followed");
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return fail("a file is in the way");
  if (!child->final_.empty() && !isExpectedPath(finalPathOfFolder(path), child->final_)) {
    return fail(kReplacedByLink);
  }
  return Status::Ok();
}

Status Folder::contains(const std::string& name, bool* exists) const {
  *exists = GetFileAttributesW(at(name).c_str()) != INVALID_FILE_ATTRIBUTES;
  if (*exists) return Status::Ok();
  DWORD err = GetLastError();
  if (notFound(err)) return Status::Ok();
  return windowsError(name_ + "/" + nameAsText(name) + ": cannot look it up", err);
}

Status Folder::createFile(const std::string& name, File* file) const {
  // CREATE_NEW never opens what is there, a link included.
  HANDLE h = CreateFileW(at(name).c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  const std::string shown = name_ + "/" + nameAsText(name);
  if (h == INVALID_HANDLE_VALUE) return lastError(shown + ": cannot create");
  if (!final_.empty() && !isExpectedPath(finalPathOf(h), final_ + L"\\" + widen(name, CP_UTF8))) {
    // Created where it must not be: gone again before a byte is written.
    FILE_DISPOSITION_INFO gone{TRUE};
    SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone);
    CloseHandle(h);
    return Status::IOError(shown + ": not written: " + kReplacedByLink);
  }
  file->adopt(h, shown);
  return Status::Ok();
}

Status Folder::openFile(const std::string& name, File* file) const {
  const std::string shown = name_ + "/" + nameAsText(name);
  const std::wstring path = at(name);
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    return Status::Error(Status::Code::NotRegular, shown + ": not a regular file");
  }
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastError(shown + ": cannot open");
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return Status::Error(Status::Code::NotRegular, shown + ": not a regular file");
  }
  file->adopt(h, shown);
  return Status::Ok();
}

Status Folder::removeLeftovers(const std::function<bool(const std::string&)>& isLeftover,
                               long* removed) const {
  *removed = 0;
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW(at("*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) {
    if (notFound(GetLastError()) || GetLastError() == ERROR_NO_MORE_FILES) return Status::Ok();
    return lastError("cannot read the folder " + name_);
  }
  do {
    const std::wstring wide = found.cFileName;
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string name(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), name.data(), n,
                        nullptr, nullptr);
    // Files only; one that its writer holds open cannot be deleted.
    if (!(found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
        isLeftover(name) && DeleteFileW(native(path_ + L"\\" + wide).c_str())) {
      ++*removed;
    }
  } while (FindNextFileW(h, &found));
  FindClose(h);
  return Status::Ok();
}

Status Folder::sysRename(const std::string& from, const std::string& to) const {
  if (renameWaiting(at(from), at(to))) return Status::Ok();
  return lastError(name_ + "/" + nameAsText(from) + ": cannot rename");
}

Status Folder::remove(const std::string& name) const {
  if (DeleteFileW(at(name).c_str())) return Status::Ok();
  return lastError(name_ + "/" + nameAsText(name) + ": cannot remove");
}

std::wstring nativeUserPath(const std::string& utf8) { return userPath(utf8); }
