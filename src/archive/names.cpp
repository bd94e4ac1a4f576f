// Names from the index: the safety rule, the warnings for names no file
// can take, and names as messages show them.
#include "archive/names.h"

#include <cstdint>
#include <string>
#include <vector>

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

// The length of the UTF-8 sequence that starts text (one that
// isUtf8Text would take), 0 where none does.
size_t utf8SequenceAt(std::string_view text) {
  const unsigned char b = static_cast<unsigned char>(text[0]);
  const size_t n = b >= 0xC2 && b <= 0xDF   ? 2
                   : b >= 0xE0 && b <= 0xEF ? 3
                   : b >= 0xF0 && b <= 0xF4 ? 4
                                            : 0;
  return n > 0 && n <= text.size() && isUtf8Text(text.substr(0, n)) ? n : 0;
}

void appendEscapedName(std::string_view name, bool escapeBackslash, std::string* out) {
  out->reserve(out->size() + name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(name[i]);
    if (b >= 0x80) {
      // The C1 controls are control bytes too: a terminal takes U+009B (C2
      // 9B in UTF-8) or a lone 0x9B byte of Latin-1 for the start of an
      // escape sequence, as it takes ESC [. Every other character of UTF-8
      // stays as it is, and so does a byte above 0x9F that is not UTF-8.
      const size_t n = utf8SequenceAt(name.substr(i));
      const bool c1 = n == 2 && b == 0xC2 && static_cast<unsigned char>(name[i + 1]) <= 0x9F;
      if (c1 || (n == 0 && b <= 0x9F)) {
        for (size_t k = 0; k < (n == 0 ? 1 : n); ++k) {
          appendByteInHex("\\x", static_cast<unsigned char>(name[i + k]), out);
        }
      } else {
        out->append(name.substr(i, n == 0 ? 1 : n));
      }
      i += n == 0 ? 0 : n - 1;
    } else if (b < 0x20 || b == 0x7F || (escapeBackslash && b == '\\')) {
      appendByteInHex("\\x", b, out);
    } else {
      *out += static_cast<char>(b);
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
  // On Windows letters beyond ASCII have a case too (Île, île), compared on
  // the names' text.
  auto upper = [](std::string_view name) {
    std::string text = nameAsText(std::string(name));
    for (char& c : text) c = upperAscii(c);
    upperCaseBeyondAscii(&text);
    return text;
  };
  if (!caseOnly && systemNameRules().isWindows()) caseOnly = upper(a) == upper(b);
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
  std::string why = nameWindowsRewrites(name);
  if (why.empty()) why = nameWindowsForbids(name);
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

bool isUtf8Text(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const unsigned char b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t length = 0;
    uint32_t code = 0;
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
      code = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      code = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      code = b & 0x07;
    } else {
      return false;
    }
    if (bytes.size() - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      const unsigned char c = static_cast<unsigned char>(bytes[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      code = code << 6 | (c & 0x3F);
    }
    const uint32_t least = length == 3 ? 0x800 : length == 4 ? 0x10000 : 0x80;
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

namespace {

void appendPercent(std::string_view bytes, std::string* out) {
  for (char c : bytes) appendByteInHex("%", static_cast<unsigned char>(c), out);
}

// One character of a name: its UTF-8 text, or where it reads as none, its
// bytes.
struct NameCharacter {
  std::string text;
  std::string bytes;
  bool read = true;
};

// The characters of name, read as portableName says.
std::vector<NameCharacter> charactersOf(const std::string& name, const CodePage* codePage) {
  std::vector<NameCharacter> out;
  const bool utf8 = isUtf8Text(name);
  for (size_t i = 0; i < name.size();) {
    const unsigned char b = static_cast<unsigned char>(name[i]);
    size_t length = 1;
    if (utf8) {
      length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    } else if (b >= 0x80 && codePage != nullptr && codePage->hasDoubleBytes() &&
               codePage->isLeadByte(b) && i + 1 < name.size() &&
               codePage->isCharacter(b, static_cast<unsigned char>(name[i + 1]))) {
      length = 2;
    }
    NameCharacter c;
    c.bytes = name.substr(i, length);
    if (utf8 || b < 0x80) {
      c.text = c.bytes;
    } else if (codePage != nullptr) {
      c.text = codePage->utf8Of(c.bytes);
      // A byte the code page leaves unread comes back as U+FFFD or '?', or
      // on Windows as the C1 control of its value or a character of the
      // private use area (932's 0xA0, its user-defined characters): each is
      // written %HH of its bytes, on every system alike.
      const unsigned char lead = c.text.empty() ? 0 : static_cast<unsigned char>(c.text[0]);
      const unsigned char next = c.text.size() < 2 ? 0 : static_cast<unsigned char>(c.text[1]);
      const bool c1 = c.text.size() == 2 && lead == 0xC2 && next < 0xA0;
      const bool privateUse =
          c.text.size() == 3 && (lead == 0xEE || (lead == 0xEF && next <= 0xA3));
      // A lead byte without a second that makes a character with it reads
      // as none (Windows gives its default character, iconv nothing).
      const bool loneLead = c.bytes.size() == 1 && codePage->hasDoubleBytes() &&
                            codePage->isLeadByte(b);
      c.read = !c.text.empty() && c.text != "?" && !c1 && !privateUse && !loneLead &&
               c.text.find("\xEF\xBF\xBD") == std::string::npos;
    } else {
      c.read = false;
    }
    out.push_back(std::move(c));
    i += length;
  }
  return out;
}

// Whether the character must be written %HH in any component.
bool escapedAnywhere(const NameCharacter& c) {
  if (!c.read) return true;
  const unsigned char b = static_cast<unsigned char>(c.text[0]);
  if (c.text.size() == 1) {
    return b < 0x20 || b == 0x7F || std::string_view("\"*:<>?\\|%").find(c.text[0]) != std::string_view::npos;
  }
  // C1 controls: U+0080 to U+009F.
  return b == 0xC2 && static_cast<unsigned char>(c.text[1]) < 0xA0;
}

// One component's characters, written out.
void appendComponent(const std::vector<NameCharacter>& chars, size_t from, size_t to,
                     std::string* out) {
  std::string plain;  // the component as its characters' text, to judge it
  for (size_t i = from; i < to; ++i) plain += chars[i].read ? chars[i].text : "\x01";
  if (plain.empty() || plain == ".") return;
  size_t kept = to;  // a run of dots and spaces at the end is written %HH
  while (kept > from && chars[kept - 1].read &&
         (chars[kept - 1].text == "." || chars[kept - 1].text == " ")) {
    --kept;
  }
  if (!out->empty()) *out += '/';
  for (size_t i = from; i < to; ++i) {
    const NameCharacter& c = chars[i];
    if (escapedAnywhere(c) || i >= kept || (i == from && isWindowsDeviceName(plain))) {
      appendPercent(c.read ? c.text : c.bytes, out);
    } else {
      *out += c.text;
    }
  }
}

}  // namespace

std::string portableName(const std::string& name, const CodePage* codePage) {
  const std::vector<NameCharacter> chars = charactersOf(name, codePage);
  std::string out;
  size_t start = 0;
  for (size_t i = 0; i <= chars.size(); ++i) {
    if (i < chars.size() && chars[i].text != "/") continue;
    appendComponent(chars, start, i, &out);
    start = i + 1;
  }
  return out;
}

std::string foldedCase(std::string_view path) {
  std::string out(path);
  for (size_t i = 0; i < out.size();) {
    unsigned char& b = reinterpret_cast<unsigned char&>(out[i]);
    if (b < 0x80) {
      if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b - 'A' + 'a');
      ++i;
      continue;
    }
    const size_t length = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    if (length == 2 && i + 1 < out.size()) {
      unsigned char& next = reinterpret_cast<unsigned char&>(out[i + 1]);
      // Latin-1 capitals (C3 80-9E, but for the sign x), Greek capitals
      // (CE 91-A9) and Cyrillic ones (D0 80-AF).
      if (b == 0xC3 && next >= 0x80 && next <= 0x9E && next != 0x97) {
        next = static_cast<unsigned char>(next + 0x20);
      } else if (b == 0xCE && next >= 0x91 && next <= 0xA9 && next != 0xA2) {
        if (next <= 0x9F) {
          next = static_cast<unsigned char>(next + 0x20);  // CE B1-BF
        } else {
          b = 0xCF;
          next = static_cast<unsigned char>(next - 0x20);  // CF 80-89
        }
      } else if (b == 0xD0 && next >= 0x80 && next <= 0xAF) {
        if (next <= 0x8F) {
          b = 0xD1;
          next = static_cast<unsigned char>(next + 0x10);  // D1 90-9F
        } else if (next <= 0x9F) {
          next = static_cast<unsigned char>(next + 0x20);  // D0 B0-BF
        } else {
          b = 0xD1;
          next = static_cast<unsigned char>(next - 0x20);  // D1 80-8F
        }
      }
    }
    i += length;
  }
  return out;
}
