// The name rules of every system, each asked of the code page it is given
// (name_rules_posix.cpp and name_rules_win32.cpp give the system's).
#include "archive/name_rules.h"

#include <array>
#include <cstdint>

namespace {

bool isAscii(std::string_view bytes) {
  for (char c : bytes) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// A name the Windows listing compares: printable ASCII that no Windows rule
// turns into another name (no trailing dot or space, no ~ of a short name,
// no device such as CON or NUL, nothing the system refuses).
template <typename Char>
bool isPlainWindowsName(std::basic_string_view<Char> name) {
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

template <typename Char>
bool isPlainPosixName(std::basic_string_view<Char> name) {
  return !name.empty() && !(name.size() == 1 && name[0] == '.') &&
         !(name.size() == 2 && name[0] == '.' && name[1] == '.');
}

template <typename Char>
std::string caseKeyOf(bool windows, std::basic_string_view<Char> name) {
  std::string out(name.size(), '\0');
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = static_cast<char>(name[i]);
    out[i] = windows ? upperAscii(c) : c;
  }
  return out;
}

}  // namespace

bool NameRules::readInDoubleBytes(std::string_view name) const {
  return codePage_ != nullptr && codePage_->hasDoubleBytes() && !codePage_->isUtf8(name);
}

size_t NameRules::charLength(std::string_view name, size_t i) const {
  if (codePage_ == nullptr) return 1;
  const auto b = static_cast<unsigned char>(name[i]);
  if (!codePage_->isLeadByte(b) || i + 1 >= name.size()) return 1;
  return codePage_->isCharacter(b, static_cast<unsigned char>(name[i + 1])) ? 2 : 1;
}

bool NameRules::readsAsUtf8(std::string_view bytes) const {
  return codePage_ == nullptr || codePage_->isUtf8(bytes);
}

std::string NameRules::textOf(const std::string& bytes) const {
  return readsAsUtf8(bytes) ? bytes : codePage_->utf8Of(bytes);
}

std::string NameRules::codePageSpelling(const std::string& bytes) const {
  // Only a name that holds bytes beyond ASCII reads otherwise.
  if (!isWindows() || isAscii(bytes) || !codePage_->isUtf8(bytes)) return "";
  std::string text = codePage_->utf8Of(bytes);
  return text == bytes ? "" : text;
}

std::string NameRules::rewrites(std::string_view name) const {
  if (!isWindows()) return "";
  for (size_t start = 0, i = separatorAfter(name, 0); start <= name.size();
       start = i + 1, i = separatorAfter(name, start)) {
    const std::string_view component = name.substr(start, i - start);
    if (component.empty() || component == "." || component == "..") continue;
    if (component.back() == '.' || component.back() == ' ') {
      return "Windows drops the dot or space that \"" + std::string(component) + "\" ends in";
    }
    if (isWindowsDeviceName(component)) {
      return "\"" + std::string(component) + "\" is a name Windows reserves for a device";
    }
  }
  return "";
}

std::string NameRules::forbids(std::string_view name) const {
  if (!isWindows()) return "";
  for (size_t i = 0; i < name.size(); i += charLength(name, i)) {
    const unsigned char b = static_cast<unsigned char>(name[i]);
    if (b >= 0x20 && std::string_view("<>:\"|?*").find(name[i]) == std::string_view::npos) {
      continue;
    }
    std::string shown = b < 0x20 ? "the control character " : "the character ";
    if (b < 0x20) {
      appendByteInHex("\\x", b, &shown);
    } else {
      shown += name[i];
    }
    return "it holds " + shown + ", which Windows forbids in names";
  }
  return "";
}

bool isWindowsDeviceName(std::string_view component) {
  // The device's name is the part before the first dot, spaces after it
  // dropped: "con .txt" is CON too.
  std::string stem(component.substr(0, component.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem) c = upperAscii(c);
  const bool numbered = stem.size() == 4 &&
                        (stem.rfind("COM", 0) == 0 || stem.rfind("LPT", 0) == 0) &&
                        stem[3] >= '1' && stem[3] <= '9';
  return stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || stem == "CONIN$" ||
         stem == "CONOUT$" || numbered;
}

bool NameRules::isPlain(std::string_view component) const {
  return isWindows() ? isPlainWindowsName(component) : isPlainPosixName(component);
}

bool NameRules::isPlain(std::wstring_view component) const {
  return isWindows() ? isPlainWindowsName(component) : isPlainPosixName(component);
}

std::string NameRules::caseKey(std::string_view component) const {
  return isWindows() ? caseKeyOf(true, component) : std::string(component);
}

std::string NameRules::caseKey(std::wstring_view component) const {
  return caseKeyOf(isWindows(), component);
}

void NameRules::pathKeyInto(std::string_view text, std::string* out) const {
  std::string& key = *out;
  key.clear();
  key.reserve(text.size());
  size_t start = 0;  // of the current component in key
  unsigned char beyondAscii = 0;  // each byte's high bit, or-ed together
  for (size_t i = 0; i <= text.size(); ++i) {
    const bool end = i == text.size();
    char c = end ? '/' : text[i];
    if (isWindows()) {
      if (c == '\\') c = '/';
      c = upperAscii(c);
      beyondAscii |= static_cast<unsigned char>(c) & 0x80;
    }
    if (c != '/') {
      key += c;
      continue;
    }
    const std::string_view component(key.data() + start, key.size() - start);
    if (component.empty() || component == ".") {
      key.resize(start);  // "//" and "/./" are one '/'
    } else if (!end) {
      key += '/';
    }
    start = key.size();
  }
  // Only a name with a byte beyond ASCII goes through UTF-16: the keys of
  // every entry of a large index are made.
  if (beyondAscii != 0) upperCaseBeyondAscii(&key);
}
