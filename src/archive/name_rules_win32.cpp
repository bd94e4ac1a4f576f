// The name rules of Windows, with the system's code page: each answer of
// the code page is asked of the system once, where it costs a call.
#include "archive/name_rules_win32.h"

#include <windows.h>

#include <array>
#include <bitset>
#include <mutex>
#include <string>

#include "archive/utf16_win32.h"

bool SystemCodePage::isUtf8(std::string_view bytes) const { return isValidUtf8(bytes); }

bool SystemCodePage::hasDoubleBytes() const {
  static const bool doubleByte = [] {
    CPINFO info;
    return GetCPInfo(CP_ACP, &info) && info.MaxCharSize > 1;
  }();
  return doubleByte;
}

bool SystemCodePage::isLeadByte(unsigned char b) const {
  static const std::array<bool, 256> lead = [] {
    std::array<bool, 256> out{};
    for (int c = 0x80; c < 256; ++c) out[c] = IsDBCSLeadByteEx(CP_ACP, static_cast<BYTE>(c)) != 0;
    return out;
  }();
  return lead[b];
}

bool SystemCodePage::isCharacter(unsigned char lead, unsigned char second) const {
  // For each lead byte met, the second bytes that make one character with
  // it, all asked of the system the first time.
  static std::array<std::once_flag, 256> asked;
  static std::array<std::bitset<256>, 256> pairs;
  std::call_once(asked[lead], [lead] {
    for (int t = 1; t < 256; ++t) {
      const char two[2] = {static_cast<char>(lead), static_cast<char>(t)};
      wchar_t wide[2];
      pairs[lead][static_cast<size_t>(t)] =
          MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, two, 2, wide, 2) == 1;
    }
  });
  return pairs[lead][second];
}

std::wstring SystemCodePage::wideOf(std::string_view bytes) const {
  if (bytes.empty()) return std::wstring();
  const int n =
      MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n);
  return wide;
}

std::string SystemCodePage::utf8Of(std::string_view bytes) const {
  return utf8OfWide(wideOf(bytes));
}

int SystemCodePage::number() const { return static_cast<int>(GetACP()); }

const SystemCodePage& systemCodePage() {
  static const SystemCodePage codePage;
  return codePage;
}

std::wstring wideName(std::string_view bytes) {
  return systemNameRules().readsAsUtf8(bytes) ? wideOfUtf8(bytes) : systemCodePage().wideOf(bytes);
}

const NameRules& systemNameRules() {
  static const NameRules rules = NameRules::windows(systemCodePage());
  return rules;
}

Status readNamesInCodePage(int number) {
  const int own = systemCodePage().number();
  if (number == 0 || number == own) return Status::Ok();
  return Status::Error(Status::Code::Usage,
                       "--code-page is for Linux: Windows reads names in its own code page (" +
                           std::to_string(own) + ")");
}

const CodePage* namesCodePage() { return &systemCodePage(); }

const CodePage* shiftJisReading() { return nullptr; }

void appendNamePath(std::string_view name, std::string* path) { path->append(name); }

void upperCaseBeyondAscii(std::string* text) {
  if (!isValidUtf8(*text)) return;
  const std::wstring wide = wideOfUtf8(*text);
  const int n = static_cast<int>(wide.size());
  std::wstring upper(wide.size(), L'\0');
  // LCMAP_UPPERCASE maps each unit to one unit, as NTFS's upcase table does.
  if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), n, upper.data(), n,
                    nullptr, nullptr, 0) != n) {
    return;
  }
  bool changed = false;
  for (size_t i = 0; i < wide.size(); ++i) {
    // NTFS's table has no characters past U+FFFF: a surrogate stays.
    if (wide[i] >= 0xD800 && wide[i] <= 0xDFFF) upper[i] = wide[i];
    changed = changed || upper[i] != wide[i];
  }
  if (changed) *text = utf8OfWide(upper);
}
