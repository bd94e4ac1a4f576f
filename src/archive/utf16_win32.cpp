#include "archive/utf16_win32.h"

#include <windows.h>

namespace {

// MultiByteToWideChar and WideCharToMultiByte, each once for the length and
// once for the text: false where the system refuses the text (with flags
// that refuse what is invalid).
bool toWide(std::string_view utf8, DWORD flags, std::wstring* wide) {
  wide->clear();
  if (utf8.empty()) return true;
  const int n =
      MultiByteToWideChar(CP_UTF8, flags, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return false;
  wide->resize(static_cast<size_t>(n));
  MultiByteToWideChar(CP_UTF8, flags, utf8.data(), static_cast<int>(utf8.size()), wide->data(), n);
  return true;
}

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
  std::wstring wide;
  (void)toWide(utf8, 0, &wide);
  return wide;
}

bool wideOfValidUtf8(std::string_view utf8, std::wstring* wide) {
  return toWide(utf8, MB_ERR_INVALID_CHARS, wide);
}

std::string utf8OfWide(std::wstring_view wide) {
  std::string utf8;
  (void)toUtf8(wide, 0, &utf8);
  return utf8;
}

bool utf8OfValidWide(std::wstring_view wide, std::string* utf8) {
  return toUtf8(wide, WC_ERR_INVALID_CHARS, utf8);
}
