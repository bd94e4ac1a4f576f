// Names from the index: the safety rule, the warnings for names no file
// can take, and names as messages show them.
#include "archive/names.h"

#include <string>

bool isSafeName(std::string_view name) {
  // One pass: a scan asks this of every entry of an index.
  size_t start = 0;  // of the current component
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '\0') return false;
    if (c == '/' || c == '\\') {
      if (i - start == 2 && name[start] == '.' && name[start + 1] == '.') return false;
      start = i + 1;
    }
  }
  return !(name.size() - start == 2 && name[start] == '.' && name[start + 1] == '.');
}

namespace {

void appendEscapedName(std::string_view name, bool escapeBackslash, std::string* out) {
  static const char kHex[] = "0123456789ABCDEF";
  out->reserve(out->size() + name.size());
  for (char c : name) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F || (escapeBackslash && b == '\\')) {
      *out += "\\x";
      *out += kHex[b >> 4];
      *out += kHex[b & 0xF];
    } else {
      *out += c;
    }
  }
}

}  // namespace

std::string escapeName(const std::string& name, bool escapeBackslash) {
  std::string out;
  appendEscapedName(name, escapeBackslash, &out);
  return out;
}

bool unescapeName(std::string_view text, std::string* name) {
  auto hex = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
  };
  name->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7F) return false;
    if (b != '\\') {
      *name += text[i];
      continue;
    }
    if (text.size() - i < 4 || text[i + 1] != 'x') return false;
    const int high = hex(text[i + 2]), low = hex(text[i + 3]);
    if (high < 0 || low < 0) return false;
    *name += static_cast<char>(high << 4 | low);
    i += 3;
  }
  return true;
}

std::string whyOneFile(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  bool caseOnly = a.size() == b.size();
  for (size_t i = 0; caseOnly && i < a.size(); ++i) caseOnly = lower(a[i]) == lower(b[i]);
  return caseOnly ? "names that differ only in case are one file on Windows"
                  : "both spell the path of one file";
}

std::string looseKey(std::string_view text) {
  std::string key;
  key.reserve(text.size());
  for (char c : text) {
    if (c == '_' || c == '-' || c == ' ' || c == '/' || c == '\\') continue;
    key += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return key;
}

std::string rewrittenNameWarning(const std::string& name, const std::string& why) {
  return "skipped the entry \"" + shownName(name, true) + "\": " + why +
         ", so no file can have its name here";
}

std::string unwritableNameWarning(const std::string& name) {
  if (!isSafeName(name)) return unsafeNameWarning(name);
  const std::string why = nameWindowsRewrites(name);
  return why.empty() ? "" : rewrittenNameWarning(name, why);
}

std::string unsafeNameWarning(const std::string& name) {
  return "skipped the entry \"" + shownName(name, true) +
         "\": its name holds a NUL byte or a \"..\" component";
}

std::string shownName(const std::string& name, bool escapeBackslash) {
  return escapeName(nameAsText(name), escapeBackslash);
}

void appendShownName(const std::string& name, bool escapeBackslash, std::string* out) {
#ifdef _WIN32
  appendEscapedName(nameAsText(name), escapeBackslash, out);
#else
  if (systemNameRules().readsAsUtf8(name)) {
    appendEscapedName(name, escapeBackslash, out);  // the bytes are the text
  } else {
    appendEscapedName(nameAsText(name), escapeBackslash, out);  // read in the code page chosen
  }
#endif
}

void pathKeyOfName(const std::string& name, std::string* key) {
#ifdef _WIN32
  pathKeyInto(nameAsText(name), key);
#else
  if (systemNameRules().readsAsUtf8(name)) {
    pathKeyInto(name, key);
  } else {
    pathKeyInto(nameAsText(name), key);  // read in the code page chosen
  }
#endif
}

std::string withOutcome(const std::string& message, const std::string& shown,
                        const std::string& outcome, const std::string& namedOutcome) {
  const bool named =
      message.compare(0, shown.size(), shown) == 0 && message.compare(shown.size(), 1, ":") == 0;
  return message + "; " + (named ? outcome : namedOutcome);
}
