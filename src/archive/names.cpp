// Names from the index: the safety rule, the warnings for names no file
// can take, and names as messages show them.
#include "archive/names.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

// Judges index names, turns them into text for messages and portable paths, and reduces them to
// looser keys for matching. A raw name first becomes UTF-8 text by the system's name rules, and
// then goes to the escaping or the path key; the portable path instead reads the raw bytes in a
// code page its caller passes. The looser keys and comparisons at the end work on text alone and
// ask no system rule. Nothing here keeps state between calls, but whatever asks the system's rules
// follows the code page in force at that moment.
bool isSafeName(std::string_view name) {
  // One pass: a scan asks this of every entry of an index.
  size_t start = 0;  // of the current component
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '\0') return false;
    // Both slashes split on every system, byte by byte, with no code page asked. A 0x5C that is
    // the second byte of a double-byte character therefore splits too, which can refuse more names
    // but never fewer.
    if (c == '/' || c == '\\') {
      // Only a component of exactly two dots is refused: in "a/../b" the slash at 4 closes the
      // component begun at 2. "..." and "..a" pass.
      if (i - start == 2 && name[start] == '.' && name[start + 1] == '.') return false;
      start = i + 1;
    }
  }
  // The last component has no separator after it to close it, so "a/.." is caught only here. An
  // empty name passes.
  return !(name.size() - start == 2 && name[start] == '.' && name[start + 1] == '.');
}

namespace {

// The length of the UTF-8 sequence that starts text (one that
// isUtf8Text would take), 0 where none does.
size_t utf8SequenceAt(std::string_view text) {
  // text must not be empty. The lead byte only proposes a length here; the bytes after it are
  // checked below.
  const unsigned char b = static_cast<unsigned char>(text[0]);
  const size_t n = b >= 0xC2 && b <= 0xDF   ? 2
                   : b >= 0xE0 && b <= 0xEF ? 3
                   : b >= 0xF0 && b <= 0xF4 ? 4
                                            : 0;
  // The proposed piece must pass the full check on its own, so E0 80 80 proposes 3 but gives 0,
  // being a longer form than its value needs.
  return n > 0 && n <= text.size() && isUtf8Text(text.substr(0, n)) ? n : 0;
}

// Appends to *out and leaves what it holds. With escapeBackslash a backslash becomes \x5C, so that
// unescapeName can restore the name; without it, a name that really holds the four characters \x41
// looks the same as an escape.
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
      // U+009B in UTF-8 comes out as \xC2\x9B, while a lone byte 9B comes out as \x9B, so the
      // original bytes can be told from the message.
      if (c1 || (n == 0 && b <= 0x9F)) {
        for (size_t k = 0; k < (n == 0 ? 1 : n); ++k) {
          appendByteInHex("\\x", static_cast<unsigned char>(name[i + k]), out);
        }
      } else {
        out->append(name.substr(i, n == 0 ? 1 : n));
      }
      // The loop adds one itself, so a sequence of n bytes skips n - 1 more, and a byte that
      // starts none moves on by one.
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

// The reverse of escapeName with escapeBackslash set. When it returns false, *name holds whatever
// was decoded up to the fault, so callers must not use it then.
bool unescapeName(std::string_view text, std::string* name) {
  auto hex = [](char c) {
    // Upper-case digits only, since those are what appendByteInHex writes: \x1B is read, \x1b is
    // refused.
    return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
  };
  name->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    // The escaping leaves no such byte as it is, so one found here means the text did not come
    // from it. Bytes from 0x80 up are taken as they stand.
    if (b < 0x20 || b == 0x7F) return false;
    if (b != '\\') {
      *name += text[i];
      continue;
    }
    // A backslash must begin a whole \xHH. Counting what remains before indexing keeps the reads
    // below within the text: "\x4" at the end is refused. For \x5C the digits 5 and 12 give 0x5C,
    // the backslash itself.
    if (text.size() - i < 4 || text[i + 1] != 'x') return false;
    const int high = hex(text[i + 2]), low = hex(text[i + 3]);
    if (high < 0 || low < 0) return false;
    *name += static_cast<char>(high << 4 | low);
    i += 3;
  }
  return true;
}

// Chooses only the wording: it takes for granted that the caller has found the two names to be one
// file, and does not test that.
std::string whyOneFile(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  bool caseOnly = a.size() == b.size();
  // A first pass over the bytes folds ASCII letters alone, which settles most plain names without
  // reading them as text. "a/b" and "a\b" have the same length but differ in more than case, so
  // they get the other wording.
  for (size_t i = 0; caseOnly && i < a.size(); ++i) caseOnly = lower(a[i]) == lower(b[i]);
  // On Windows letters beyond ASCII have a case too (Île, île), compared on
  // the names' text.
  auto upper = [](std::string_view name) {
    // Going through the text lets a name stored in the code page match one stored as UTF-8, though
    // their byte lengths differ. ASCII is folded separately because upperCaseBeyondAscii leaves it
    // alone.
    std::string text = nameAsText(std::string(name));
    for (char& c : text) c = upperAscii(c);
    upperCaseBeyondAscii(&text);
    return text;
  };
  if (!caseOnly && systemNameRules().isWindows()) caseOnly = upper(a) == upper(b);
  return caseOnly ? "names that differ only in case are one file on Windows"
                  : "both spell the path of one file";
}

// "My_File-01" becomes "myfile01". Folder separators go as well, so "a/bc" and "ab/c" share a key:
// an equal key suggests a likeness and does not prove the same path.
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

// The first reason found wins: a NUL or ".." component, then a name Windows would take for
// another, then a forbidden character. An empty result means there is nothing to warn about.
std::string unwritableNameWarning(const std::string& name) {
  if (!isSafeName(name)) return unsafeNameWarning(name);
  std::string why = nameWindowsRewrites(name);
  if (why.empty()) why = nameWindowsForbids(name);
  return why.empty() ? "" : rewrittenNameWarning(name, why);
}

std::string unsafeNameWarning(const std::string& name) {
  // The backslash is escaped here, so a NUL shows as \x00 and cannot be confused with those four
  // characters standing in the name itself.
  return "skipped the entry \"" + shownName(name, true) +
         "\": its name holds a NUL byte or a \"..\" component";
}

std::string shownName(const std::string& name, bool escapeBackslash) {
  // The text must be made before the escaping. Escaped first, the bytes 0x80 to 0x9F of a code
  // page name would turn into \xHH although they are part of readable characters.
  return escapeName(nameAsText(name), escapeBackslash);
}

void appendShownName(const std::string& name, bool escapeBackslash, std::string* out) {
#ifdef _WIN32
  appendEscapedName(nameAsText(name), escapeBackslash, out);
#else
  // Gives the same result as shownName, but skips the temporary string where the bytes are already
  // the text.
  if (systemNameRules().readsAsUtf8(name)) {
    appendEscapedName(name, escapeBackslash, out);  // the bytes are the text
  } else {
    appendEscapedName(nameAsText(name), escapeBackslash, out);  // read in the code page chosen
  }
#endif
}

// The key is made from the name's text, not its bytes, so one name stored in the code page and
// again as UTF-8 gets a single key.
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
  // Tells whether the message already opens with the shown name, as in "a.txt: cannot open" for
  // "a.txt"; if not, namedOutcome is used. The second compare runs only once the first has
  // matched, so its position is never past the message's end, where compare would throw.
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
    // C0 and C1 are left out because they could only begin longer forms of ASCII, and bytes past
    // F4 because they lead beyond U+10FFFF.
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
    // The least value that needs this many bytes. E0 80 AF decodes to 0x2F, below 0x800, and is
    // refused; ED A0 80 gives the surrogate 0xD800 and is refused by the range on the next line.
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
  // While this is false, text may be empty or hold a replacement character, so only bytes may be
  // written out.
  bool read = true;
};

// The characters of name, read as portableName says.
std::vector<NameCharacter> charactersOf(const std::string& name, const CodePage* codePage) {
  std::vector<NameCharacter> out;
  // Decided once for the whole name: a single invalid byte makes every byte beyond ASCII go
  // through the code page, even those that would form UTF-8 by themselves.
  const bool utf8 = isUtf8Text(name);
  for (size_t i = 0; i < name.size();) {
    const unsigned char b = static_cast<unsigned char>(name[i]);
    size_t length = 1;
    if (utf8) {
      length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    } else if (b >= 0x80 && codePage != nullptr && codePage->hasDoubleBytes() &&
               codePage->isLeadByte(b) && i + 1 < name.size() &&
               codePage->isCharacter(b, static_cast<unsigned char>(name[i + 1]))) {
      // Keeping the pair together stops a second byte of 0x5C from being taken for a backslash of
      // its own.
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
      // EE begins U+E000 to U+EFFF, and EF with a second byte up to A3 covers U+F000 to U+F8FF,
      // together the private use area of the basic plane.
      const bool privateUse =
          c.text.size() == 3 && (lead == 0xEE || (lead == 0xEF && next <= 0xA3));
      // A lead byte without a second that makes a character with it reads
      // as none (Windows gives its default character, iconv nothing).
      const bool loneLead = c.bytes.size() == 1 && codePage->hasDoubleBytes() &&
                            codePage->isLeadByte(b);
      // The "?" here can only be a substitute, as a real question mark is ASCII and took the
      // branch above.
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
  // Must come first: an unread character may have empty text, and the lines below index into it.
  if (!c.read) return true;
  const unsigned char b = static_cast<unsigned char>(c.text[0]);
  if (c.text.size() == 1) {
    // The percent sign is escaped too, so that a %HH in the result always stands for a byte. The
    // slash is absent because portableName has already split on it.
    return b < 0x20 || b == 0x7F || std::string_view("\"*:<>?\\|%").find(c.text[0]) != std::string_view::npos;
  }
  // C1 controls: U+0080 to U+009F.
  return b == 0xC2 && static_cast<unsigned char>(c.text[1]) < 0xA0;
}

// One component's characters, written out.
void appendComponent(const std::vector<NameCharacter>& chars, size_t from, size_t to,
                     std::string* out) {
  std::string plain;  // the component as its characters' text, to judge it
  // An unread character counts as \x01, which keeps a component made only of such characters from
  // looking empty and being dropped.
  for (size_t i = from; i < to; ++i) plain += chars[i].read ? chars[i].text : "\x01";
  // Dropping these makes "a//./b" come out as "a/b". A ".." is kept, and the run below turns it
  // into "%2E%2E".
  if (plain.empty() || plain == ".") return;
  size_t kept = to;  // a run of dots and spaces at the end is written %HH
  // For "a. ." this stops after the "a", and the component is written "a%2E%20%2E".
  while (kept > from && chars[kept - 1].read &&
         (chars[kept - 1].text == "." || chars[kept - 1].text == " ")) {
    --kept;
  }
  // The slash is written only after an earlier component, so "/a" gives "a" with no leading slash.
  if (!out->empty()) *out += '/';
  for (size_t i = from; i < to; ++i) {
    const NameCharacter& c = chars[i];
    // Escaping the first character is enough to stop a component being a device: "CON" becomes
    // "%43ON" and "nul.txt" becomes "%6Eul.txt".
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
  // Runs one step past the last character so that the final component is closed as well. The split
  // is on whole characters, so no byte inside a double-byte one can end a component.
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
    // A reference, since the capitals handled here and their small letters both take two bytes and
    // can be rewritten in place. Characters of three or four bytes are passed over unchanged.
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
        // The small letters run over into the next lead byte: Α, CE 91, becomes CE B1, but Σ, CE
        // A3, becomes CF 83.
        if (next <= 0x9F) {
          next = static_cast<unsigned char>(next + 0x20);  // CE B1-BF
        } else {
          b = 0xCF;
          next = static_cast<unsigned char>(next - 0x20);  // CF 80-89
        }
      } else if (b == 0xD0 && next >= 0x80 && next <= 0xAF) {
        // Three runs with different offsets: Ѐ, D0 80, becomes D1 90; А, D0 90, becomes D0 B0; Р,
        // D0 A0, becomes D1 80.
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

namespace {

// A Latin letter and a combining mark, and the one character that is both.
struct Composition {
  char letter;
  char32_t mark;
  char32_t composed;
};
// Sorted by letter, then mark.
constexpr Composition kCompositions[] = {
    {'A', 0x300, 0x00C0}, {'A', 0x301, 0x00C1}, {'A', 0x302, 0x00C2}, {'A', 0x303, 0x00C3},
    {'A', 0x304, 0x0100}, {'A', 0x306, 0x0102}, {'A', 0x307, 0x0226}, {'A', 0x308, 0x00C4},
    {'A', 0x309, 0x1EA2}, {'A', 0x30A, 0x00C5}, {'A', 0x30C, 0x01CD}, {'A', 0x328, 0x0104},
    {'B', 0x307, 0x1E02}, {'C', 0x301, 0x0106}, {'C', 0x302, 0x0108}, {'C', 0x307, 0x010A},
    {'C', 0x30C, 0x010C}, {'C', 0x327, 0x00C7}, {'D', 0x307, 0x1E0A}, {'D', 0x30C, 0x010E},
    {'D', 0x327, 0x1E10}, {'E', 0x300, 0x00C8}, {'E', 0x301, 0x00C9}, {'E', 0x302, 0x00CA},
    {'E', 0x303, 0x1EBC}, {'E', 0x304, 0x0112}, {'E', 0x306, 0x0114}, {'E', 0x307, 0x0116},
    {'E', 0x308, 0x00CB}, {'E', 0x309, 0x1EBA}, {'E', 0x30C, 0x011A}, {'E', 0x327, 0x0228},
    {'E', 0x328, 0x0118}, {'F', 0x307, 0x1E1E}, {'G', 0x301, 0x01F4}, {'G', 0x302, 0x011C},
    {'G', 0x304, 0x1E20}, {'G', 0x306, 0x011E}, {'G', 0x307, 0x0120}, {'G', 0x30C, 0x01E6},
    {'G', 0x327, 0x0122}, {'H', 0x302, 0x0124}, {'H', 0x307, 0x1E22}, {'H', 0x308, 0x1E26},
    {'H', 0x30C, 0x021E}, {'H', 0x327, 0x1E28}, {'I', 0x300, 0x00CC}, {'I', 0x301, 0x00CD},
    {'I', 0x302, 0x00CE}, {'I', 0x303, 0x0128}, {'I', 0x304, 0x012A}, {'I', 0x306, 0x012C},
    {'I', 0x307, 0x0130}, {'I', 0x308, 0x00CF}, {'I', 0x309, 0x1EC8}, {'I', 0x30C, 0x01CF},
    {'I', 0x328, 0x012E}, {'J', 0x302, 0x0134}, {'K', 0x301, 0x1E30}, {'K', 0x30C, 0x01E8},
    {'K', 0x327, 0x0136}, {'L', 0x301, 0x0139}, {'L', 0x30C, 0x013D}, {'L', 0x327, 0x013B},
    {'M', 0x301, 0x1E3E}, {'M', 0x307, 0x1E40}, {'N', 0x300, 0x01F8}, {'N', 0x301, 0x0143},
    {'N', 0x303, 0x00D1}, {'N', 0x307, 0x1E44}, {'N', 0x30C, 0x0147}, {'N', 0x327, 0x0145},
    {'O', 0x300, 0x00D2}, {'O', 0x301, 0x00D3}, {'O', 0x302, 0x00D4}, {'O', 0x303, 0x00D5},
    {'O', 0x304, 0x014C}, {'O', 0x306, 0x014E}, {'O', 0x307, 0x022E}, {'O', 0x308, 0x00D6},
    {'O', 0x309, 0x1ECE}, {'O', 0x30B, 0x0150}, {'O', 0x30C, 0x01D1}, {'O', 0x328, 0x01EA},
    {'P', 0x301, 0x1E54}, {'P', 0x307, 0x1E56}, {'R', 0x301, 0x0154}, {'R', 0x307, 0x1E58},
    {'R', 0x30C, 0x0158}, {'R', 0x327, 0x0156}, {'S', 0x301, 0x015A}, {'S', 0x302, 0x015C},
    {'S', 0x307, 0x1E60}, {'S', 0x30C, 0x0160}, {'S', 0x327, 0x015E}, {'T', 0x307, 0x1E6A},
    {'T', 0x30C, 0x0164}, {'T', 0x327, 0x0162}, {'U', 0x300, 0x00D9}, {'U', 0x301, 0x00DA},
    {'U', 0x302, 0x00DB}, {'U', 0x303, 0x0168}, {'U', 0x304, 0x016A}, {'U', 0x306, 0x016C},
    {'U', 0x308, 0x00DC}, {'U', 0x309, 0x1EE6}, {'U', 0x30A, 0x016E}, {'U', 0x30B, 0x0170},
    {'U', 0x30C, 0x01D3}, {'U', 0x328, 0x0172}, {'V', 0x303, 0x1E7C}, {'W', 0x300, 0x1E80},
    {'W', 0x301, 0x1E82}, {'W', 0x302, 0x0174}, {'W', 0x307, 0x1E86}, {'W', 0x308, 0x1E84},
    {'X', 0x307, 0x1E8A}, {'X', 0x308, 0x1E8C}, {'Y', 0x300, 0x1EF2}, {'Y', 0x301, 0x00DD},
    {'Y', 0x302, 0x0176}, {'Y', 0x303, 0x1EF8}, {'Y', 0x304, 0x0232}, {'Y', 0x307, 0x1E8E},
    {'Y', 0x308, 0x0178}, {'Y', 0x309, 0x1EF6}, {'Z', 0x301, 0x0179}, {'Z', 0x302, 0x1E90},
    {'Z', 0x307, 0x017B}, {'Z', 0x30C, 0x017D}, {'a', 0x300, 0x00E0}, {'a', 0x301, 0x00E1},
    {'a', 0x302, 0x00E2}, {'a', 0x303, 0x00E3}, {'a', 0x304, 0x0101}, {'a', 0x306, 0x0103},
    {'a', 0x307, 0x0227}, {'a', 0x308, 0x00E4}, {'a', 0x309, 0x1EA3}, {'a', 0x30A, 0x00E5},
    {'a', 0x30C, 0x01CE}, {'a', 0x328, 0x0105}, {'b', 0x307, 0x1E03}, {'c', 0x301, 0x0107},
    {'c', 0x302, 0x0109}, {'c', 0x307, 0x010B}, {'c', 0x30C, 0x010D}, {'c', 0x327, 0x00E7},
    {'d', 0x307, 0x1E0B}, {'d', 0x30C, 0x010F}, {'d', 0x327, 0x1E11}, {'e', 0x300, 0x00E8},
    {'e', 0x301, 0x00E9}, {'e', 0x302, 0x00EA}, {'e', 0x303, 0x1EBD}, {'e', 0x304, 0x0113},
    {'e', 0x306, 0x0115}, {'e', 0x307, 0x0117}, {'e', 0x308, 0x00EB}, {'e', 0x309, 0x1EBB},
    {'e', 0x30C, 0x011B}, {'e', 0x327, 0x0229}, {'e', 0x328, 0x0119}, {'f', 0x307, 0x1E1F},
    {'g', 0x301, 0x01F5}, {'g', 0x302, 0x011D}, {'g', 0x304, 0x1E21}, {'g', 0x306, 0x011F},
    {'g', 0x307, 0x0121}, {'g', 0x30C, 0x01E7}, {'g', 0x327, 0x0123}, {'h', 0x302, 0x0125},
    {'h', 0x307, 0x1E23}, {'h', 0x308, 0x1E27}, {'h', 0x30C, 0x021F}, {'h', 0x327, 0x1E29},
    {'i', 0x300, 0x00EC}, {'i', 0x301, 0x00ED}, {'i', 0x302, 0x00EE}, {'i', 0x303, 0x0129},
    {'i', 0x304, 0x012B}, {'i', 0x306, 0x012D}, {'i', 0x308, 0x00EF}, {'i', 0x309, 0x1EC9},
    {'i', 0x30C, 0x01D0}, {'i', 0x328, 0x012F}, {'j', 0x302, 0x0135}, {'j', 0x30C, 0x01F0},
    {'k', 0x301, 0x1E31}, {'k', 0x30C, 0x01E9}, {'k', 0x327, 0x0137}, {'l', 0x301, 0x013A},
    {'l', 0x30C, 0x013E}, {'l', 0x327, 0x013C}, {'m', 0x301, 0x1E3F}, {'m', 0x307, 0x1E41},
    {'n', 0x300, 0x01F9}, {'n', 0x301, 0x0144}, {'n', 0x303, 0x00F1}, {'n', 0x307, 0x1E45},
    {'n', 0x30C, 0x0148}, {'n', 0x327, 0x0146}, {'o', 0x300, 0x00F2}, {'o', 0x301, 0x00F3},
    {'o', 0x302, 0x00F4}, {'o', 0x303, 0x00F5}, {'o', 0x304, 0x014D}, {'o', 0x306, 0x014F},
    {'o', 0x307, 0x022F}, {'o', 0x308, 0x00F6}, {'o', 0x309, 0x1ECF}, {'o', 0x30B, 0x0151},
    {'o', 0x30C, 0x01D2}, {'o', 0x328, 0x01EB}, {'p', 0x301, 0x1E55}, {'p', 0x307, 0x1E57},
    {'r', 0x301, 0x0155}, {'r', 0x307, 0x1E59}, {'r', 0x30C, 0x0159}, {'r', 0x327, 0x0157},
    {'s', 0x301, 0x015B}, {'s', 0x302, 0x015D}, {'s', 0x307, 0x1E61}, {'s', 0x30C, 0x0161},
    {'s', 0x327, 0x015F}, {'t', 0x307, 0x1E6B}, {'t', 0x308, 0x1E97}, {'t', 0x30C, 0x0165},
    {'t', 0x327, 0x0163}, {'u', 0x300, 0x00F9}, {'u', 0x301, 0x00FA}, {'u', 0x302, 0x00FB},
    {'u', 0x303, 0x0169}, {'u', 0x304, 0x016B}, {'u', 0x306, 0x016D}, {'u', 0x308, 0x00FC},
    {'u', 0x309, 0x1EE7}, {'u', 0x30A, 0x016F}, {'u', 0x30B, 0x0171}, {'u', 0x30C, 0x01D4},
    {'u', 0x328, 0x0173}, {'v', 0x303, 0x1E7D}, {'w', 0x300, 0x1E81}, {'w', 0x301, 0x1E83},
    {'w', 0x302, 0x0175}, {'w', 0x307, 0x1E87}, {'w', 0x308, 0x1E85}, {'w', 0x30A, 0x1E98},
    {'x', 0x307, 0x1E8B}, {'x', 0x308, 0x1E8D}, {'y', 0x300, 0x1EF3}, {'y', 0x301, 0x00FD},
    {'y', 0x302, 0x0177}, {'y', 0x303, 0x1EF9}, {'y', 0x304, 0x0233}, {'y', 0x307, 0x1E8F},
    {'y', 0x308, 0x00FF}, {'y', 0x309, 0x1EF7}, {'y', 0x30A, 0x1E99}, {'z', 0x301, 0x017A},
    {'z', 0x302, 0x1E91}, {'z', 0x307, 0x017C}, {'z', 0x30C, 0x017E},

};

// The code point that starts at text[i] and its length in bytes: a byte
// that starts no valid sequence is itself, one byte long (as U+FFFF + 1 +
// the byte, which no table holds).
char32_t codePointAt(std::string_view text, size_t i, size_t* length) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const unsigned char lead = b(0);
  size_t n = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > text.size()) {
    *length = 1;
    // Above the last code point, so it matches no table entry and no combining mark, and the
    // callers copy the byte through as it is.
    return 0x110000 + lead;
  }
  // The shift leaves just the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07
  // for four. CC 81 thus gives 0xC << 6 | 1, which is 0x301.
  char32_t c = n == 1 ? lead : lead & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xC0) != 0x80) {
      *length = 1;
      return 0x110000 + lead;
    }
    c = (c << 6) | (b(k) & 0x3F);
  }
  *length = n;
  return c;
}

// U+00E9 is written as C3 A9 and U+1EA2 as E1 BA A2.
void appendCodePoint(char32_t c, std::string* out) {
  if (c < 0x80) {
    *out += static_cast<char>(c);
  } else if (c < 0x800) {
    *out += static_cast<char>(0xC0 | (c >> 6));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out += static_cast<char>(0xE0 | (c >> 12));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (c >> 18));
    *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The precomposed character of letter and mark, or 0.
char32_t composedOf(char letter, char32_t mark) {
  const Composition* end = std::end(kCompositions);
  const Composition* at = std::lower_bound(
      std::begin(kCompositions), end, std::pair(letter, mark), [](const Composition& c, auto key) {
        // Must order exactly as the table is sorted, or the binary search misses entries that are
        // there.
        return c.letter != key.first ? c.letter < key.first : c.mark < key.second;
      });
  // The search gives the first entry not below the pair, which may be another one: 'q' with 0x301
  // lands on the entry for 'r', and 'z' with 0x328 on the end.
  return at != end && at->letter == letter && at->mark == mark ? at->composed : 0;
}

// The bare letter of a precomposed character, or 0.
char letterOf(char32_t composed) {
  // A plain scan, because the table is ordered by letter and mark and not by the composed
  // character.
  for (const Composition& c : kCompositions) {
    if (c.composed == composed) return c.letter;
  }
  return 0;
}

bool isCombiningMark(char32_t c) { return c >= 0x300 && c <= 0x36F; }

}  // namespace

std::string composedLatin(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t n = 0;
    const char32_t c = codePointAt(text, i, &n);
    if (c < 0x80 && i + n < text.size()) {
      size_t m = 0;
      // The letter e followed by CC 81 becomes C3 A9. Only one mark is joined: u with 0x308 and
      // then 0x301 gives ü, and the second mark is copied after it.
      const char32_t composed = composedOf(static_cast<char>(c), codePointAt(text, i + n, &m));
      if (composed != 0) {
        appendCodePoint(composed, &out);
        i += n + m;
        continue;
      }
    }
    out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

std::string withoutAccents(std::string_view text) {
  const std::string composed = composedLatin(text);
  std::string out;
  out.reserve(composed.size());
  for (size_t i = 0; i < composed.size();) {
    size_t n = 0;
    const char32_t c = codePointAt(composed, i, &n);
    if (c >= 0x80 && c < 0x110000) {
      // The table gives é back as e. A mark left over after composing is dropped, while a
      // character in neither group, such as ß or a precomposed letter with two marks, stays as it
      // is.
      if (const char letter = letterOf(c); letter != 0) {
        out += letter;
      } else if (!isCombiningMark(c)) {
        out.append(composed, i, n);
      }
    } else {
      out.append(composed, i, n);
    }
    i += n;
  }
  return out;
}

std::string withoutTrailingSpacesAndDots(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  size_t kept = 0;  // out's length without the spaces and dots that end it
  for (char c : path) {
    // Cuts the component just ended back to its last kept character, so "a. /b ." gives "a/b". A
    // component of dots alone vanishes but its slash stays: "x/../a" gives "x//a".
    if (c == '/') out.resize(kept);
    out += c;
    if (c != ' ' && c != '.') kept = out.size();
  }
  out.resize(kept);
  return out;
}

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool oneEditApart(std::string_view a, std::string_view b) {
  // Makes a the shorter one, so that a single case covers both an added and a removed byte.
  if (a.size() > b.size()) std::swap(a, b);
  if (b.size() - a.size() > 1) return false;
  size_t i = 0;
  while (i < a.size() && a[i] == b[i]) ++i;
  if (a.size() == b.size()) {
    if (i == a.size()) return false;  // the same
    // One changed, or two neighbours swapped.
    if (a.substr(i + 1) == b.substr(i + 1)) return true;
    // "form" and "from" first differ at 1, and the two bytes there are crossed. The length test
    // comes first because it keeps the indexing and the substr at i + 2 within bounds.
    return i + 1 < a.size() && a[i] == b[i + 1] && a[i + 1] == b[i] &&
           a.substr(i + 2) == b.substr(i + 2);
  }
  // For "cat" and "cart" the common start is 2 long and "t" remains of both. The count is in
  // bytes, so "é" against "e" is not one edit.
  return a.substr(i) == b.substr(i + 1);  // one added to a
}
