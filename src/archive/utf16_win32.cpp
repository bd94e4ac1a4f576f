// UTF-8 and UTF-16 by the system's own conversion, each call in one place.
#include "archive/utf16_win32.h"

#include <windows.h>

namespace {

// UTF-16 as UTF-8 by WideCharToMultiByte, once for the length and once for
// the text: false where the system refuses the text (as flags may ask).
bool toUtf8(std::wstring_view wide, DWORD flags, std::string* utf8) {
  utf8->clear();
  if (wide.empty()) return true;
  const int n = WideCharToMultiByte(CP_UTF8, flags, wide.data(), static_cast<int>(wide.size()),
                                    nullptr, 0, nullptr, nullptr);
  if (n <= 0) return false;
  utf8->resize(static_cast<size_t>(n));
  WideCharToMultiByte(CP_UTF8, flags, wide.data(), static_cast<int>(wide.size()), utf8->data(), n,
                      nullptr, nullptr);
  return true;
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
  return bytes.empty() || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(),
                                              static_cast<int>(bytes.size()), nullptr, 0) > 0;
}

std::wstring wideOfUtf8(std::string_view utf8) {
  if (utf8.empty()) return std::wstring();
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

std::string utf8OfWide(std::wstring_view wide) {
  std::string utf8;
  (void)toUtf8(wide, 0, &utf8);
  return utf8;
}

bool utf8OfValidWide(std::wstring_view wide, std::string* utf8) {
  return toUtf8(wide, WC_ERR_INVALID_CHARS, utf8);
}
