// The rules by which a system reads the names an index holds: which text
// a name's bytes are (valid UTF-8 as it is, else on Windows the code page's
// reading, and on Linux too where the user chose a code page), where its folders end ('/', and on Windows '\\' too, but never
// the second byte of a double-byte character), which names Windows takes
// for others (devices such as CON or CONIN$, a trailing dot or space, a
// character it forbids) and how it compares names (every letter in one
// case). Every system compiles Windows' rules too, and the code page they
// read names in is an object passed in, so that tests anywhere can give
// them a code page of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "archive/status.h"

// What the name rules need of the code page names are read in (on Windows
// the system's ANSI code page, asked of the system; on Linux the one
// --code-page chose, read through iconv).
class CodePage {
 public:
  virtual ~CodePage() = default;
  // Whether the system reads bytes as UTF-8: they are valid UTF-8 by its
  // own check (ASCII, and no bytes at all, are).
  virtual bool isUtf8(std::string_view bytes) const = 0;
  // Whether some characters of the code page take two bytes (as in 932,
  // 936, 949 and 950).
  virtual bool hasDoubleBytes() const = 0;
  // Whether the byte b begins a character of two bytes.
  virtual bool isLeadByte(unsigned char b) const = 0;
  // Whether the lead byte lead and the byte after it are one character.
  virtual bool isCharacter(unsigned char lead, unsigned char second) const = 0;
  // bytes read in the code page, as UTF-8 text.
  virtual std::string utf8Of(std::string_view bytes) const = 0;
  // The code page's number (932, 1252): Windows' GetACP(), or the number
  // --code-page gave.
  virtual int number() const = 0;
};

// One system's rules for names: POSIX's (a name is its bytes, '/' alone
// separates, nothing is reserved, bytes compare as they are), the same
// with names that are no UTF-8 read in a code page, or Windows'.
class NameRules {
 public:
  static constexpr NameRules posix() { return NameRules(false, nullptr); }
  // POSIX's rules, but a name that is no valid UTF-8 is read in codePage
  // (its text, and a double-byte character's second byte no separator):
  // files are still Linux's (no case folding, no '\\' separator, nothing
  // reserved).
  static constexpr NameRules posixReading(const CodePage& codePage) {
    return NameRules(false, &codePage);
  }
  // Windows' rules, with names that are no valid UTF-8 read in codePage.
  static constexpr NameRules windows(const CodePage& codePage) { return NameRules(true, &codePage); }

  bool isWindows() const { return windows_; }
  // The code page names that are no UTF-8 are read in; nullptr where they
  // are their bytes (posix()).
  const CodePage* codePage() const { return codePage_; }

  // Whether c separates folders in a path: '/', and on Windows '\\'.
  bool isSeparator(char c) const { return c == '/' || (isWindows() && c == '\\'); }

  // Whether the name's bytes beyond ASCII are read in a double-byte code
  // page: with a code page (on Windows, or on POSIX where one was chosen),
  // where the name is no valid UTF-8 (which is read as UTF-8) and the code
  // page has characters of two bytes.
  bool readInDoubleBytes(std::string_view name) const;
  // How many bytes of the name the character that starts at byte i takes:
  // 2 where a lead byte and the byte after it are one character (so that a
  // 0x5C or 0x2F there is no separator), else 1 (always without a code
  // page).
  // separatorAfter asks it where readInDoubleBytes holds.
  size_t charLength(std::string_view name, size_t i) const;

  // Where the first separator at or after from in an index name lies, a
  // byte of a double-byte character never one: name.size() where there is
  // none. from is where a character starts.
  size_t separatorAfter(std::string_view name, size_t from) const {
    int doubleByte = -1;  // asked at the first byte beyond ASCII
    for (size_t i = from; i < name.size();) {
      if (isSeparator(name[i])) return i;
      if (static_cast<unsigned char>(name[i]) < 0x80) {
        ++i;
        continue;
      }
      if (doubleByte < 0) doubleByte = readInDoubleBytes(name) ? 1 : 0;
      i += doubleByte != 0 ? charLength(name, i) : 1;
    }
    return name.size();
  }
  // Where the last component of an index name starts, as separatorAfter
  // splits it.
  size_t lastComponentStart(std::string_view name) const {
    size_t start = 0;
    for (size_t at = separatorAfter(name, 0); at < name.size(); at = separatorAfter(name, at + 1)) {
      start = at + 1;
    }
    return start;
  }

  // Whether the system reads an index name's bytes as UTF-8 (as they are):
  // always without a code page; with one (Windows, or POSIX reading in a
  // code page) only valid UTF-8 is, any other name is read in the code
  // page.
  bool readsAsUtf8(std::string_view bytes) const;
  // An index name (its bytes as the archive holds them) as UTF-8 text,
  // spelled as the file system spells the file it names: with a code page
  // bytes that are valid UTF-8 as they are (the name a Linux system gives
  // them), any other read in the code page; without one the bytes
  // themselves.
  std::string textOf(const std::string& bytes) const;
  // On Windows, for a name of valid UTF-8 beyond ASCII, the UTF-8 text of
  // the file the name named before (repack 1.1 read every name in the code
  // page), where that is another name; "" for any other name and
  // elsewhere (POSIX reading in a code page too: 1.1 never did there).
  std::string codePageSpelling(const std::string& bytes) const;

  // On Windows, why no file can have the name as the index spells it,
  // where the system would take it for another: a component that is a
  // device (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, CONIN$,
  // CONOUT$, with any extension, in any case) or that ends in a dot or a
  // space (which the system drops). "" where the name is fine, and
  // elsewhere.
  std::string rewrites(std::string_view name) const;
  // On Windows, why no file can have the name at all: a character of a
  // component is one the system forbids in names (a control character, or
  // one of < > : " | ? *), a byte of a double-byte character never one.
  // "" where the name is fine, and elsewhere.
  std::string forbids(std::string_view name) const;

  // Whether a folder's listing can compare a component with the names it
  // lists by their case keys: not where the system reads it as something
  // else. Nowhere an empty name, . or ..; on Windows nothing but printable
  // ASCII without a character the system forbids (<>:"/\|?*) or the ~ of
  // a short name, no trailing dot or space, nothing that begins like a
  // device's name (CON, PRN, AUX, NUL, COM, LPT), at most 255 characters.
  bool isPlain(std::string_view component) const;
  // The same of a name as Windows lists it (UTF-16).
  bool isPlain(std::wstring_view component) const;

  // The key under which the file system finds a plain component: on
  // Windows its ASCII letters in upper case, elsewhere its bytes.
  std::string caseKey(std::string_view component) const;
  // The same of a plain name as Windows lists it, as bytes.
  std::string caseKey(std::wstring_view component) const;

  // A path (UTF-8 text) in the one spelling two names of one file share:
  // folders one '/' apart, no "." components; on Windows '\\' as '/' and
  // every letter in upper case, as NTFS compares names (upperCaseBeyondAscii
  // beyond ASCII). Into *key, which keeps its memory from one name to the
  // next.
  void pathKeyInto(std::string_view text, std::string* key) const;

 private:
  constexpr NameRules(bool windows, const CodePage* codePage)
      : windows_(windows), codePage_(codePage) {}
  bool windows_;
  const CodePage* codePage_;  // what names that are no UTF-8 are read in, or nullptr
};

// The rules of the system this program runs on, with its code page: on
// Windows always Windows' with the system's ANSI code page; on POSIX
// POSIX's, or POSIX's reading in the code page readNamesInCodePage chose.
const NameRules& systemNameRules();

// Reads the names that are no UTF-8 in the code page called number from
// now on (--code-page). On Linux it builds that code page through iconv
// and systemNameRules() becomes NameRules::posixReading of it; a number
// the system has no code page for is a Usage error ("--code-page 99999:
// no such code page here"). number 0 goes back to POSIX's rules (names are
// their bytes): tests choose a code page and leave none behind. On Windows
// names are read in the system's ANSI code page whatever is asked: its own
// number is accepted and changes nothing, any other is a Usage error. It is
// called once, at the start, before any thread runs: the rules are read
// without a lock.
[[nodiscard]] Status readNamesInCodePage(int number);
// The code page names that are no UTF-8 are read in: on Windows always the
// system's, on Linux the one chosen, or nullptr.
const CodePage* namesCodePage();

// Shift-JIS (code page 932), to tell a name saved in it from the same
// name saved as UTF-8 where the system reads names as their bytes: on
// Linux through iconv, made at the first call (nullptr where iconv has no
// such code page); on Windows nullptr, which reads every name in its own
// code page and stores them as UTF-16.
const CodePage* shiftJisReading();

// An index name (or a path under gameFiles/ made of one) as this system's
// file calls take it, appended to *path: on Windows its bytes (the file
// layer reads them, wideName), on POSIX its text (nameAsText: the bytes
// themselves unless a code page was chosen).
void appendNamePath(std::string_view name, std::string* path);

// Whether a component of a name is one Windows opens as a device: CON,
// PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, CONIN$ or CONOUT$, in any case,
// with spaces after it or any extension.
bool isWindowsDeviceName(std::string_view component);

// A byte written as prefix and two upper-case hex digits (\xHH, %HH), as
// names are escaped where a byte cannot stand as it is.
inline void appendByteInHex(std::string_view prefix, unsigned char b, std::string* out) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  out->append(prefix);
  *out += kDigits[b >> 4];
  *out += kDigits[b & 0xF];
}

// The characters of UTF-8 text beyond ASCII in upper case, in place, as
// NTFS compares names: each UTF-16 unit by its simple one-to-one upper case
// (ß stays ß), a surrogate as it is; text that is no valid UTF-8 is left as
// it is. Windows' own table (LCMapStringEx, the invariant locale); POSIX has
// none and leaves every text as it is, so that Windows' rules asked there
// (in tests) fold ASCII letters only. The text's ASCII is left as it is:
// callers upper-case it themselves.
void upperCaseBeyondAscii(std::string* text);

// ASCII letters in upper case, as Windows compares names.
constexpr char upperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The case key of a component of at most 255 bytes (a longer one is cut,
// never written past the buffer), as NameRules::caseKey gives it, on the
// stack: a listing asks it of every entry in a folder it listed.
class ShortCaseKey {
 public:
  ShortCaseKey(const NameRules& rules, std::string_view component)
      : size_(component.size() < sizeof bytes_ ? component.size() : sizeof bytes_) {
    for (size_t i = 0; i < size_; ++i) {
      bytes_[i] = rules.isWindows() ? upperAscii(component[i]) : component[i];
    }
  }
  std::string_view view() const { return {bytes_, size_}; }

 private:
  char bytes_[255];
  size_t size_;
};

// The rules of this system (systemNameRules), as the rest of the library
// asks them.

// Whether c separates folder components in a path on this system: '/'
// everywhere, and '\\' on Windows too (NameRules::isSeparator, known when
// this is compiled).
inline bool isPathSeparator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}
// Where the first separator at or after from in an index name lies
// (NameRules::separatorAfter).
inline size_t separatorAfter(std::string_view name, size_t from) {
  return systemNameRules().separatorAfter(name, from);
}
// Where the last component of an index name starts
// (NameRules::lastComponentStart).
inline size_t lastComponentStart(std::string_view name) {
  return systemNameRules().lastComponentStart(name);
}
// An index name as UTF-8 text, spelled as the file system spells the file
// it names (NameRules::textOf).
inline std::string nameAsText(const std::string& bytes) { return systemNameRules().textOf(bytes); }
// The text of the file a UTF-8 name named before, in the code page, where
// that is another name; else "" (NameRules::codePageSpelling).
inline std::string codePageSpelling(const std::string& bytes) {
  return systemNameRules().codePageSpelling(bytes);
}
// Why no file can have the name as the index spells it, where Windows
// would take it for another; else "" (NameRules::rewrites).
inline std::string nameWindowsRewrites(std::string_view name) {
  return systemNameRules().rewrites(name);
}
// Why no file can have the name on Windows, which forbids a character of
// it; else "" (NameRules::forbids).
inline std::string nameWindowsForbids(std::string_view name) {
  return systemNameRules().forbids(name);
}
// A path under gameFiles/ (UTF-8 text, as listFiles and nameAsText give
// it) in the one spelling two names of one file share, into *key
// (NameRules::pathKeyInto).
inline void pathKeyInto(std::string_view text, std::string* key) {
  systemNameRules().pathKeyInto(text, key);
}
// The same, as a new string.
inline std::string pathKey(std::string_view text) {
  std::string key;
  pathKeyInto(text, &key);
  return key;
}
