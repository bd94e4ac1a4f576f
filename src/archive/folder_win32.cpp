// The system's folders held open on Windows: a path, not a handle, whose
// components' own attributes decide whether each is entered, and whose
// final path proves that no folder on the way was replaced by a link.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "archive/file_platform.h"
#include "archive/file_win32.h"
#include "archive/folder.h"
#include "archive/name_rules.h"
#include "archive/utf16_win32.h"

namespace {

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

// Windows has no descriptor to resolve a name against: a folder is its
// path, and each component's own attributes decide whether it is entered.
// Between that check and a later file created by the path, a folder on the
// way may be replaced by a link: so every folder opened and every file
// created is asked for its final path, which must be the one the folder
// had when it was opened with the names below it.

Status SystemFileSystem::openFolder(const std::string& path, Folder* folder) {
  // The full path, as the system makes it of what the user typed: a
  // trailing space or dot goes ("out2 " is made as out2), so the names
  // below it are paths into the folder made.
  std::wstring& wide = folder->path_;
  wide = wideOfUtf8(path);
  if (DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr); n > 0) {
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
    if (n > 0 && n < full.size()) wide = full.substr(0, n);
  }
  folder->name_ = path;
  DWORD attributes = GetFileAttributesW(native(wide).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    // The folder the user named, links in its path followed.
    HANDLE h = CreateFileW(native(wide).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    folder->final_.clear();
    if (h != INVALID_HANDLE_VALUE) {
      folder->final_ = finalPathOf(h);
      CloseHandle(h);
    }
    return Status::Ok();
  }
  if (attributes == INVALID_FILE_ATTRIBUTES) return lastError("cannot open the folder " + path);
  return Status::IOError("cannot use the folder " + path + ": a file is in the way");
}

void SystemFileSystem::close(Folder&) {}  // a path holds nothing open

// The wide path of name (the index's bytes) in a folder.
std::wstring Folder::at(const std::string& name) const {
  return native(path_ + L"\\" + wideOfUtf8(name));
}

Status SystemFileSystem::openChild(const Folder& parent, const std::string& component,
                                   std::string childName, Folder* child) {
  child->path_ = parent.path_ + L"\\" + wideOfUtf8(component);
  child->final_ = parent.final_.empty() ? L"" : parent.final_ + L"\\" + wideOfUtf8(component);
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

Status SystemFileSystem::contains(const Folder& folder, const std::string& name, bool* exists) {
  *exists = GetFileAttributesW(folder.at(name).c_str()) != INVALID_FILE_ATTRIBUTES;
  if (*exists) return Status::Ok();
  DWORD err = GetLastError();
  if (notFound(err)) return Status::Ok();
  return windowsError(folder.name_ + "/" + nameAsText(name) + ": cannot look it up", err);
}

Status SystemFileSystem::createIn(const Folder& folder, const std::string& name, File* file) {
  // CREATE_NEW never opens what is there, a link included.
  HANDLE h = CreateFileW(folder.at(name).c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  const std::string shown = folder.name_ + "/" + nameAsText(name);
  if (h == INVALID_HANDLE_VALUE) return lastError(shown + ": cannot create");
  if (!folder.final_.empty() &&
      !isExpectedPath(finalPathOf(h), folder.final_ + L"\\" + wideOfUtf8(name))) {
    // Created where it must not be: gone again before a byte is written.
    FILE_DISPOSITION_INFO gone{TRUE};
    SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone);
    CloseHandle(h);
    return Status::IOError(shown + ": not written: " + kReplacedByLink);
  }
  file->adopt(h, shown);
  return Status::Ok();
}

Status SystemFileSystem::openIn(const Folder& folder, const std::string& name, File* file) {
  const std::string shown = folder.name_ + "/" + nameAsText(name);
  const std::wstring path = folder.at(name);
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

Status SystemFileSystem::removeLeftovers(const Folder& folder,
                                         const std::function<bool(const std::string&)>& isLeftover,
                                         long* removed) {
  *removed = 0;
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW(folder.at("*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) {
    if (notFound(GetLastError()) || GetLastError() == ERROR_NO_MORE_FILES) return Status::Ok();
    return lastError("cannot read the folder " + folder.name_);
  }
  do {
    const std::wstring wide = found.cFileName;
    const std::string name = utf8OfWide(wide);
    // Files only; one that its writer holds open cannot be deleted.
    if (!(found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
        isLeftover(name) && DeleteFileW(native(folder.path_ + L"\\" + wide).c_str())) {
      ++*removed;
    }
  } while (FindNextFileW(h, &found));
  FindClose(h);
  return Status::Ok();
}

Status SystemFileSystem::renameIn(const Folder& folder, const std::string& from,
                                  const std::string& to) {
  if (renameWaiting(folder.at(from), folder.at(to))) return Status::Ok();
  return lastError(folder.name_ + "/" + nameAsText(from) + ": cannot rename");
}

Status SystemFileSystem::renameAndClose(const Folder& folder, File& file, const std::string& from,
                                        const std::string& to) {
  // Through the handle that wrote it: the system neither opens the file
  // again nor closes it a second time (three requests of Wine's server of
  // a rename's seven, and a scanner's look at a file it just saw closed).
  // ReplaceIfExists is false, so a name that is taken stays as it is.
  const std::wstring target = folder.at(to);
  std::vector<unsigned char> bytes(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(bytes.data());
  info->ReplaceIfExists = FALSE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, target.c_str(), (target.size() + 1) * sizeof(wchar_t));
  for (int attempt = 0;; ++attempt) {
    if (SetFileInformationByHandle(file.handle_, FileRenameInfo, info,
                                   static_cast<DWORD>(bytes.size()))) {
      file.close();
      return Status::Ok();
    }
    const DWORD err = GetLastError();
    // Held for a moment by a scanner, as renameWaiting waits it out.
    if ((err != ERROR_SHARING_VIOLATION && err != ERROR_LOCK_VIOLATION) || attempt == 9) {
      file.close();
      return windowsError(folder.name_ + "/" + nameAsText(from) + ": cannot rename", err);
    }
    Sleep(100);
  }
}

Status SystemFileSystem::removeIn(const Folder& folder, const std::string& name) {
  if (DeleteFileW(folder.at(name).c_str())) return Status::Ok();
  return lastError(folder.name_ + "/" + nameAsText(name) + ": cannot remove");
}
