// A folder's listing on Windows: one call gives a block of names with their
// sizes, times and indexes; names are compared by Windows' rules
// (name_rules.h).
#include <windows.h>

#include <string>
#include <string_view>

#include "archive/file_win32.h"
#include "archive/folder_listing.h"
#include "archive/name_rules.h"
#include "archive/utf16_win32.h"

Status FolderListing::listBySystem(const std::string& path, bool* exists, bool /*stamps: always*/) {
  *exists = false;
  names_.clear();
  keyBits_.clear();
  certain_ = true;
  all_.clear();
  allSpelled_ = true;
  const NameRules& rules = systemNameRules();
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
        if (std::string text; utf8OfValidWide(name, &text)) {
          all_.emplace_back(std::move(text), kind);
        } else {
          allSpelled_ = false;
        }
        if (!rules.isPlain(name)) {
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
          auto [at, added] = names_.emplace(rules.caseKey(name), std::move(listed));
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
  const Listed* listed = find(ShortCaseKey(systemNameRules(), component).view(), component);
  return listed != nullptr && listed->stamped ? &listed->stamp : nullptr;
}

PathKind FolderListing::answer(std::string_view component) const {
  if (!comparable(component)) return PathKind::Unknown;  // and so no longer than 255
  return answerFor(ShortCaseKey(systemNameRules(), component).view(), component);
}
