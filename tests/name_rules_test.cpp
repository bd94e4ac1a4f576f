// The rules by which a system reads an index's names, Windows' among them,
// on every system: each rule is a table, asked of POSIX's rules and of
// Windows' with two code pages of the test's own, 1252 (single bytes) and a
// few characters of Shift-JIS (932), some of whose second bytes are 0x5C.
// Under Wine the test's code pages are checked against the system's.
#include "archive/name_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "archive/name_rules_win32.h"
#else
#include <memory>

#include "archive/name_rules_posix.h"
#endif

namespace {

// A code point as UTF-8.
std::string utf8(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// Whether bytes are valid UTF-8: shortest forms only, no surrogates,
// nothing past U+10FFFF.
bool validUtf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    const size_t n = b < 0x80                ? 1
                     : b >= 0xC2 && b < 0xE0 ? 2
                     : b >= 0xE0 && b < 0xF0 ? 3
                     : b >= 0xF0 && b < 0xF5 ? 4
                                             : 0;
    if (n == 0 || i + n > bytes.size()) return false;
    char32_t cp = n == 1 ? b : b & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
      const auto c = static_cast<unsigned char>(bytes[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = cp << 6 | (c & 0x3F);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n;
  }
  return true;
}

// Windows-1252: one byte a character, 0x80 to 0x9F by table (the five it
// leaves out read as the control characters of their values, as Windows
// reads them), every other byte its own code point.
class CodePage1252 final : public CodePage {
 public:
  bool isUtf8(std::string_view bytes) const override { return validUtf8(bytes); }
  bool hasDoubleBytes() const override { return false; }
  bool isLeadByte(unsigned char) const override { return false; }
  bool isCharacter(unsigned char, unsigned char) const override { return false; }
  int number() const override { return 1252; }
  std::string utf8Of(std::string_view bytes) const override {
    static constexpr char32_t k80To9F[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 0x88
        0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 0x98
    };
    std::string out;
    for (char c : bytes) {
      const auto b = static_cast<unsigned char>(c);
      out += utf8(b >= 0x80 && b < 0xA0 ? k80To9F[b - 0x80] : b);
    }
    return out;
  }
};

// The Shift-JIS characters the test knows, as code page 932 has them.
struct DoubleByte {
  unsigned char lead, second;
  char32_t codePoint;
};
constexpr DoubleByte kShiftJis[] = {
    {0x95, 0x5C, 0x8868},  // 表, whose second byte is 0x5C
    {0x8E, 0xA6, 0x793A},  // 示
    {0x83, 0x5C, 0x30BD},  // ソ, second byte 0x5C
    {0x83, 0x74, 0x30D5},  // フ
    {0x83, 0x67, 0x30C8},  // ト
    {0x94, 0x5C, 0x80FD},  // 能, second byte 0x5C
    {0x97, 0xCD, 0x529B},  // 力
    {0x99, 0x5C, 0x5154},  // 兔, second byte 0x5C (and 0x99 ends a UTF-8 ř)
    {0x83, 0x7C, 0x30DD},  // ポ, second byte 0x7C ('|' alone)
};

// Code page 932 for the characters above: its lead bytes (0x81 to 0x9F and
// 0xE0 to 0xFC), ASCII, and the half-width katakana of one byte (0xA1 to
// 0xDF); any other pair reads as U+FFFD here.
class ShiftJisSubset final : public CodePage {
 public:
  bool isUtf8(std::string_view bytes) const override { return validUtf8(bytes); }
  bool hasDoubleBytes() const override { return true; }
  bool isLeadByte(unsigned char b) const override {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
  }
  bool isCharacter(unsigned char lead, unsigned char second) const override {
    return find(lead, second) != nullptr;
  }
  int number() const override { return 932; }
  std::string utf8Of(std::string_view bytes) const override {
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
      const auto b = static_cast<unsigned char>(bytes[i]);
      if (b < 0x80) {
        out += static_cast<char>(b);
      } else if (b >= 0xA1 && b <= 0xDF) {
        out += utf8(0xFF61 + (b - 0xA1));
      } else if (const DoubleByte* pair = i + 1 < bytes.size() && isLeadByte(b)
                                              ? find(b, static_cast<unsigned char>(bytes[i + 1]))
                                              : nullptr) {
        out += utf8(pair->codePoint);
        ++i;
      } else {
        out += utf8(0xFFFD);
      }
    }
    return out;
  }

 private:
  static const DoubleByte* find(unsigned char lead, unsigned char second) {
    for (const DoubleByte& c : kShiftJis) {
      if (c.lead == lead && c.second == second) return &c;
    }
    return nullptr;
  }
};

const CodePage1252 kWestern;
const ShiftJisSubset kJapanese;
const NameRules kPosix = NameRules::posix();
const NameRules kWindows1252 = NameRules::windows(kWestern);
const NameRules kWindows932 = NameRules::windows(kJapanese);
// Linux's rules, with names that are no UTF-8 read in a code page chosen.
const NameRules kPosix1252 = NameRules::posixReading(kWestern);
const NameRules kPosix932 = NameRules::posixReading(kJapanese);

const char* nameOf(const NameRules& rules) {
  return &rules == &kPosix          ? "POSIX"
         : &rules == &kPosix1252    ? "POSIX reading 1252"
         : &rules == &kPosix932     ? "POSIX reading 932"
         : &rules == &kWindows932   ? "Windows 932"
                                    : "Windows 1252";
}

// 表示 and ソフト in Shift-JIS, whose first characters end in 0x5C.
const std::string kShow = "\x95\x5C\x8E\xA6";
const std::string kSoft = "\x83\x5C\x83\x74\x83\x67";

// The text an index name's bytes are: valid UTF-8 as it is, any other
// name on Windows in the code page; and the spelling repack 1.1 gave a
// UTF-8 name (every name in the code page), where that is another.
TEST(NameRules, ReadsBytesAsUtf8ElseInTheCodePage) {
  const struct {
    const NameRules& rules;
    std::string bytes;
    std::string text;
    std::string oldSpelling;
  } cases[] = {
      {kPosix, "plain/name.txt", "plain/name.txt", ""},
      {kWindows1252, "plain/name.txt", "plain/name.txt", ""},
      {kWindows932, "plain/name.txt", "plain/name.txt", ""},
      // Île in UTF-8, which 1252 reads as ÃŽle.
      {kPosix, "map/\xC3\x8Ele.txt", "map/\xC3\x8Ele.txt", ""},
      {kWindows1252, "map/\xC3\x8Ele.txt", "map/\xC3\x8Ele.txt", "map/\xC3\x83\xC5\xBDle.txt"},
      // déjà in 1252, no UTF-8: the bytes on Linux, read in the code page on
      // Windows.
      {kPosix, "map/d\xE9j\xE0.txt", "map/d\xE9j\xE0.txt", ""},
      {kWindows1252, "map/d\xE9j\xE0.txt", "map/d\xC3\xA9j\xC3\xA0.txt", ""},
      // A byte 1252 leaves out.
      {kWindows1252, "\x81", "\xC2\x81", ""},
      // An overlong '/' only looks like UTF-8.
      {kWindows1252, "a\xC0\xAF", "a\xC3\x80\xC2\xAF", ""},
      // 表示/ソフト.txt in Shift-JIS.
      {kWindows932, kShow + "/" + kSoft + ".txt",
       "\xE8\xA1\xA8\xE7\xA4\xBA/\xE3\x82\xBD\xE3\x83\x95\xE3\x83\x88.txt", ""},
      // Half-width katakana, one byte each.
      {kWindows932, "\xB1\xB2", "\xEF\xBD\xB1\xEF\xBD\xB2", ""},
      // ñ in UTF-8 is read so; 932 read its bytes as two half-width
      // katakana, ﾃｱ.
      {kWindows932, "\xC3\xB1", "\xC3\xB1", "\xEF\xBE\x83\xEF\xBD\xB1"},
      {kPosix, "", "", ""},
      {kWindows1252, "", "", ""},
      // Linux reading in a code page reads as Windows does, but gives no
      // 1.1 spelling (it never read names so).
      {kPosix1252, "map/d\xE9j\xE0.txt", "map/d\xC3\xA9j\xC3\xA0.txt", ""},
      {kPosix1252, "map/\xC3\x8Ele.txt", "map/\xC3\x8Ele.txt", ""},
      {kPosix1252, "a\xC0\xAF", "a\xC3\x80\xC2\xAF", ""},
      {kPosix932, kShow + "/" + kSoft + ".txt",
       "\xE8\xA1\xA8\xE7\xA4\xBA/\xE3\x82\xBD\xE3\x83\x95\xE3\x83\x88.txt", ""},
      {kPosix932, "\xC3\xB1", "\xC3\xB1", ""},
      {kPosix932, "plain/name.txt", "plain/name.txt", ""},
      {kPosix932, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(nameOf(c.rules)) + ": " + c.bytes);
    EXPECT_EQ(c.rules.textOf(c.bytes), c.text);
    EXPECT_EQ(c.rules.readsAsUtf8(c.bytes), c.text == c.bytes);
    EXPECT_EQ(c.rules.codePageSpelling(c.bytes), c.oldSpelling);
  }
}

// Where a name's folders end: '/' everywhere and '\\' on Windows, but in a
// double-byte code page never the second byte of a character, even 0x5C
// ('\\') or a byte after a lead byte that makes no character with it.
TEST(NameRules, SeparatorsAreNeverASecondByte) {
  const struct {
    const NameRules& rules;
    std::string name;
    size_t firstSeparator;  // separatorAfter(name, 0)
    size_t lastComponent;   // lastComponentStart(name)
  } cases[] = {
      {kPosix, "a/b\\c", 1, 2},  // a backslash is a name's byte
      {kWindows1252, "a/b\\c", 1, 4},
      {kWindows932, "a/b\\c", 1, 4},
      {kPosix, "plain", 5, 0},
      {kWindows932, kShow + "/" + kSoft + ".txt", 4, 5},
      {kWindows932, "\x94\x5C\x97\xCD.txt", 8, 0},  // 能力.txt: no separator at all
      {kWindows932, "dir\\" + kShow, 3, 4},         // the name ends in a second byte 0x5C
      // The same bytes in a code page of single bytes: 0x95 is a character
      // of its own, and 0x5C after it separates.
      {kWindows1252, "\x95\\x", 1, 2},
      {kWindows932, "\x95\\x", 3, 0},
      // A lead byte with a byte that makes no character with it ('/')
      // leaves the separator one.
      {kWindows932, "\x81/x", 1, 2},
      // ř\x in UTF-8 (C5 99): read as UTF-8, so the 0x99 that Shift-JIS
      // would take for a lead byte leads nothing; the same bytes with one
      // that is no UTF-8 are read in the code page, and 0x99 0x5C is 兔.
      {kWindows932, "\xC5\x99\\x", 2, 3},
      {kWindows932, "\xC5\x99\\x\xFF", 5, 0},
      // Half-width katakana are single bytes: a 0x5C after one separates.
      {kWindows932, "\xB1\\\xB2", 1, 2},
      // Linux reading in a code page: '/' alone separates, never a second
      // byte; '\\' is a name's byte.
      {kPosix932, "a/b\\c", 1, 2},
      {kPosix1252, "a/b\\c", 1, 2},
      {kPosix932, kShow + "/" + kSoft + ".txt", 4, 5},
      {kPosix932, "\x94\x5C\x97\xCD.txt", 8, 0},
      {kPosix932, "dir/" + kShow, 3, 4},
      {kPosix932, "\x81/x", 1, 2},
      {kPosix932, "\xC5\x99\\x\xFF", 5, 0},
      {kPosix932, "\xC5\x99/x", 2, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(nameOf(c.rules)) + ": " + c.name);
    EXPECT_EQ(c.rules.separatorAfter(c.name, 0), c.firstSeparator);
    EXPECT_EQ(c.rules.lastComponentStart(c.name), c.lastComponent);
  }
}

// The devices Windows reserves, in any folder and any case: the part of a
// component before its first dot, spaces after it dropped, is the device's
// name (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, CONIN$, CONOUT$),
// and names that only look like them are none. POSIX reserves none.
TEST(NameRules, DevicesWindowsReserves) {
  const struct {
    const char* name;
    bool reserved;
  } cases[] = {
      {"d/CON", true},         {"d/con", true},
      {"d/Con.txt", true},     {"d/con .txt", true},
      {"d/con.tar.gz", true},  {"d/PRN", true},
      {"d/aux.dat", true},     {"d/Nul", true},
      {"d/COM1", true},        {"d/com9.log", true},
      {"d/LPT1", true},        {"d/lpt9.bin", true},
      {"d/CONIN$", true},      {"d/conin$", true},
      {"d/CoNiN$.txt", true},  {"d/conin$ .txt", true},
      {"d/CONOUT$", true},     {"d/conout$", true},
      {"d/CONOUT$.log", true}, {"d/Conout$.tar.gz", true},
      {"CONIN$/file", true},   {"conout$/file", true},
      {"CON/file", true},      {"a/NUL/b", true},
      {"d/CONSOLE", false},    {"d/COM0", false},
      {"d/com10", false},      {"d/LPT", false},
      {"d/COM", false},        {"d/conin", false},
      {"d/CONIN", false},      {"d/conout", false},
      {"d/CONIN$$", false},    {"d/CONOUT$x", false},
      {"d/xconin$", false},    {"d/conin$x.txt", false},
      {"d/a.con", false},      {"d/a.conin$", false},
      {"d/ con", false},       {"d/plain.txt", false},
  };
  for (const auto& c : cases) {
    const std::string why = kWindows1252.rewrites(c.name);
    EXPECT_EQ(!why.empty(), c.reserved) << c.name << ": " << why;
    if (c.reserved) {
      EXPECT_NE(why.find("\" is a name Windows reserves for a device"), std::string::npos) << why;
    }
    EXPECT_EQ(kPosix.rewrites(c.name), "") << c.name;
  }
  EXPECT_EQ(kWindows1252.rewrites("d/CONIN$.txt"),
            "\"CONIN$.txt\" is a name Windows reserves for a device");
}

// The names Windows rewrites: a component that ends in a dot or a space
// loses it (so that no file can have the name as the index spells it).
TEST(NameRules, TrailingDotsAndSpacesWindowsDrops) {
  const struct {
    const char* name;
    const char* why;  // "" where Windows keeps the name
  } cases[] = {
      {"d/name.", "Windows drops the dot or space that \"name.\" ends in"},
      {"d/name ", "Windows drops the dot or space that \"name \" ends in"},
      {"d/name.txt...", "Windows drops the dot or space that \"name.txt...\" ends in"},
      {"d/name. ", "Windows drops the dot or space that \"name. \" ends in"},
      {"dir./file", "Windows drops the dot or space that \"dir.\" ends in"},
      {"dir /file", "Windows drops the dot or space that \"dir \" ends in"},
      {"d/name.txt", ""},
      {"d/.hidden", ""},
      {"d/ leading", ""},
      {"./d/file", ""},  // . and .. are components of their own
      {"d/../file", ""},
      {"d//file", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kWindows1252.rewrites(c.name), c.why) << c.name;
    EXPECT_EQ(kPosix.rewrites(c.name), "") << c.name;
  }
}

// The characters Windows forbids in a name: no file can have a name that
// holds one, and nothing is looked up or written by it.
TEST(NameRules, CharactersWindowsForbids) {
  const struct {
    const NameRules* rules;
    std::string name;
    const char* why;  // "" where Windows takes the name
  } cases[] = {
      {&kWindows1252, "d/a?b.txt", "it holds the character ?, which Windows forbids in names"},
      {&kWindows1252, "d/a*b", "it holds the character *, which Windows forbids in names"},
      {&kWindows1252, "d/a:stream", "it holds the character :, which Windows forbids in names"},
      {&kWindows1252, "\"quoted\"/x", "it holds the character \", which Windows forbids in names"},
      {&kWindows1252, "d/<a>", "it holds the character <, which Windows forbids in names"},
      {&kWindows1252, "d/a|b", "it holds the character |, which Windows forbids in names"},
      {&kWindows1252, "d/tab\there",
       "it holds the control character \\x09, which Windows forbids in names"},
      {&kWindows1252, "d/\x83\x7C.txt", "it holds the character |, which Windows forbids in names"},
      // In 932 that 0x7C is the second byte of a character.
      {&kWindows932, "d/\x83\x7C.txt", ""},
      {&kWindows1252, "d\\sub/plain-name (1).txt", ""},
      {&kWindows1252, "d/\xE9t\xE9.txt", ""},
      {&kPosix, "d/a?b:c*<>|\"\x01", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.rules->forbids(c.name), c.why) << c.name;
  }
}

// Which names a folder's listing can compare with the names it lists: on
// Windows printable ASCII without a character the system forbids or reads
// otherwise, and nothing that begins like a device's name; elsewhere all
// but an empty name, . and ..
TEST(NameRules, ForbiddenCharactersAreLeftToTheLookup) {
  const struct {
    std::string name;
    bool plainOnWindows;
    bool plainOnPosix;
  } cases[] = {
      {"a.txt", true, true},
      {"file name (2) [x] {y} #$%&'+,;=@^`!.dat", true, true},
      {"co", true, true},  // too short for a device's name
      {"cop.txt", true, true},
      {"lp", true, true},
      {std::string(255, 'n'), true, true},
      {std::string(256, 'n'), false, true},  // longer than a Windows name may be
      {"", false, false},
      {".", false, false},
      {"..", false, false},
      {"...", false, true},
      {"a<b", false, true},
      {"a>b", false, true},
      {"a:b", false, true},  // a stream of a, on NTFS
      {"a\"b", false, true},
      {"a/b", false, true},
      {"a\\b", false, true},
      {"a|b", false, true},
      {"a?b", false, true},
      {"a*b", false, true},
      {"A~1.TXT", false, true},  // a short name
      {"a\x01"
       "b",
       false, true},
      {"a\x1F", false, true},
      {"a\x7F", false, true},
      {"\xE9t\xE9", false, true},  // read through the code page
      {"name.", false, true},
      {"name ", false, true},
      {"con", false, true},
      {"CONIN$", false, true},
      {"conout$.log", false, true},
      {"nul.txt", false, true},
      {"Auxiliary", false, true},  // begins like AUX: left to the lookup
      {"comma", false, true},
      {"LPT10", false, true},
      {"prn", false, true},
  };
  for (const auto& c : cases) {
    std::wstring wide;
    for (char b : c.name) wide += static_cast<wchar_t>(static_cast<unsigned char>(b));
    EXPECT_EQ(kWindows1252.isPlain(c.name), c.plainOnWindows) << c.name;
    EXPECT_EQ(kWindows1252.isPlain(wide), c.plainOnWindows) << c.name;
    EXPECT_EQ(kPosix.isPlain(c.name), c.plainOnPosix) << c.name;
  }
  // A character beyond ASCII as Windows lists it.
  EXPECT_FALSE(kWindows1252.isPlain(std::wstring_view(L"\u00e9t\u00e9")));
  EXPECT_TRUE(kWindows1252.isPlain(std::wstring_view(L"ete")));
}

// The keys under which the file system finds a name: on Windows every
// letter in one case, as NTFS compares names (Î and î are one; one UTF-16
// unit for one, so ß stays and a character past U+FFFF stays as it is),
// '\\' as '/'; everywhere one '/' between folders and no "." components.
// Windows' table of case is the system's: where Windows' rules are asked on
// Linux only ASCII letters are folded.
#ifdef _WIN32
constexpr bool kSystemCase = true;
#else
constexpr bool kSystemCase = false;
#endif
TEST(NameRules, CaseKeys) {
  const struct {
    std::string text;
    std::string windowsKey;
    std::string posixKey;
  } paths[] = {
      {"Text/A.txt", "TEXT/A.TXT", "Text/A.txt"},
      {"text/a.txt", "TEXT/A.TXT", "text/a.txt"},
      {"text//a.txt", "TEXT/A.TXT", "text/a.txt"},
      {"text/./a.txt", "TEXT/A.TXT", "text/a.txt"},
      {"./text/a.txt", "TEXT/A.TXT", "text/a.txt"},
      {"text\\a.txt", "TEXT/A.TXT", "text\\a.txt"},
      // Île, île
      {"\xC3\x8Ele/\xC3\xAEle", kSystemCase ? "\xC3\x8ELE/\xC3\x8ELE" : "\xC3\x8ELE/\xC3\xAELE",
       "\xC3\x8Ele/\xC3\xAEle"},
      // ÿ (U+00FF) is Ÿ (U+0178), which takes another lead byte
      {"\xC3\xBF.txt", kSystemCase ? "\xC5\xB8.TXT" : "\xC3\xBF.TXT", "\xC3\xBF.txt"},
      // Straße: no ß in upper case of one unit
      {"stra\xC3\x9F" "e", "STRA\xC3\x9F" "E", "stra\xC3\x9F" "e"},
      // σ and fullwidth ａ (three bytes)
      {"\xCF\x83/\xEF\xBD\x81", kSystemCase ? "\xCE\xA3/\xEF\xBC\xA1" : "\xCF\x83/\xEF\xBD\x81",
       "\xCF\x83/\xEF\xBD\x81"},
      // Deseret small long i (U+10428), past U+FFFF: as it is
      {"a\xF0\x90\x90\xA8", "A\xF0\x90\x90\xA8", "a\xF0\x90\x90\xA8"},
      // no valid UTF-8: the ASCII letters only
      {"x\xC3", "X\xC3", "x\xC3"},
      {"a-b_c~1.Txt", "A-B_C~1.TXT", "a-b_c~1.Txt"},
  };
  for (const auto& c : paths) {
    std::string key = "left over";
    kWindows1252.pathKeyInto(c.text, &key);
    EXPECT_EQ(key, c.windowsKey) << c.text;
    kPosix.pathKeyInto(c.text, &key);
    EXPECT_EQ(key, c.posixKey) << c.text;
  }

  const struct {
    std::string component;
    std::string windowsKey;
  } components[] = {
      {"a.txt", "A.TXT"},
      {"MiXeD.Dat", "MIXED.DAT"},
      {"z@[`{", "Z@[`{"},  // the bytes either side of the letters stay
      {std::string(255, 'q'), std::string(255, 'Q')},
  };
  for (const auto& c : components) {
    std::wstring wide(c.component.begin(), c.component.end());
    EXPECT_EQ(kWindows1252.caseKey(c.component), c.windowsKey) << c.component;
    EXPECT_EQ(kWindows1252.caseKey(std::wstring_view(wide)), c.windowsKey) << c.component;
    EXPECT_EQ(ShortCaseKey(kWindows1252, c.component).view(), c.windowsKey) << c.component;
    EXPECT_EQ(kPosix.caseKey(c.component), c.component);
    EXPECT_EQ(ShortCaseKey(kPosix, c.component).view(), c.component);
  }
  // A key on the stack holds 255 bytes; a longer name is cut there.
  EXPECT_EQ(ShortCaseKey(kWindows1252, std::string(300, 'q')).view(), std::string(255, 'Q'));
}

// Reading names in a code page on Linux changes only how a name that is no
// UTF-8 reads: the files are Linux's, with no case folding, no '\\' as a
// separator, nothing reserved or rewritten, no 1.1 spelling.
TEST(NameRules, ReadingInACodePageKeepsLinuxFiles) {
  for (const NameRules* rules : {&kPosix1252, &kPosix932}) {
    SCOPED_TRACE(nameOf(*rules));
    EXPECT_FALSE(rules->isWindows());
    EXPECT_NE(rules->codePage(), nullptr);
    EXPECT_FALSE(rules->isSeparator('\\'));
    EXPECT_TRUE(rules->isSeparator('/'));
    EXPECT_EQ(rules->rewrites("d/CON"), "");
    EXPECT_EQ(rules->rewrites("d/name."), "");
    EXPECT_TRUE(rules->isPlain(std::string_view("con")));
    EXPECT_TRUE(rules->isPlain(std::string_view("a\\b")));
    EXPECT_FALSE(rules->isPlain(std::string_view("..")));
    EXPECT_EQ(rules->caseKey(std::string_view("MiXeD.Dat")), "MiXeD.Dat");
    EXPECT_EQ(ShortCaseKey(*rules, "MiXeD.Dat").view(), "MiXeD.Dat");
    std::string key;
    rules->pathKeyInto("Text\\A.txt//./b", &key);
    EXPECT_EQ(key, "Text\\A.txt/b");
    EXPECT_EQ(rules->codePageSpelling("map/\xC3\x8Ele.txt"), "");
  }
  // A name that is no UTF-8 is read in double bytes, as on Windows: '/'
  // is never a second byte in 932, so charLength is what says it.
  EXPECT_TRUE(kPosix932.readInDoubleBytes(kShow));
  EXPECT_EQ(kPosix932.charLength(kShow, 0), 2u);
  EXPECT_EQ(kPosix932.charLength("\x81/", 0), 1u);
  EXPECT_FALSE(kPosix932.readInDoubleBytes("\xC3\xB1"));
  EXPECT_FALSE(kPosix1252.readInDoubleBytes("\xE9"));
  EXPECT_FALSE(kPosix.readInDoubleBytes(kShow));
  EXPECT_EQ(kPosix.charLength(kShow, 0), 1u);
  EXPECT_EQ(kPosix.codePage(), nullptr);
  EXPECT_EQ(kWindows932.codePage(), &kJapanese);
  EXPECT_EQ(kJapanese.number(), 932);
}

#ifdef _WIN32
// The test's code pages are the system's, where the system runs in them:
// every byte of 1252, and each pair of Shift-JIS above (the Japanese
// locale's run).
TEST(WindowsNames, TestsCodePage1252IsTheSystems) {
  if (GetACP() != 1252) GTEST_SKIP() << "needs code page 1252";
  const SystemCodePage& system = systemCodePage();
  EXPECT_FALSE(system.hasDoubleBytes());
  for (int b = 1; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    EXPECT_EQ(system.utf8Of(one), kWestern.utf8Of(one)) << b;
    EXPECT_EQ(system.isLeadByte(static_cast<unsigned char>(b)), false) << b;
  }
}

TEST(DoubleByteNames, TestsShiftJisIsTheSystems) {
  if (GetACP() != 932) GTEST_SKIP() << "needs Windows with code page 932";
  const SystemCodePage& system = systemCodePage();
  EXPECT_TRUE(system.hasDoubleBytes());
  for (int b = 0x80; b < 256; ++b) {
    const auto byte = static_cast<unsigned char>(b);
    EXPECT_EQ(system.isLeadByte(byte), kJapanese.isLeadByte(byte)) << b;
    if (b >= 0xA1 && b <= 0xDF) {
      const std::string one(1, static_cast<char>(b));
      EXPECT_EQ(system.utf8Of(one), kJapanese.utf8Of(one)) << b;
    }
  }
  for (const DoubleByte& c : kShiftJis) {
    const std::string two = {static_cast<char>(c.lead), static_cast<char>(c.second)};
    EXPECT_TRUE(system.isCharacter(c.lead, c.second)) << int{c.lead} << " " << int{c.second};
    EXPECT_EQ(system.utf8Of(two), kJapanese.utf8Of(two));
  }
  EXPECT_FALSE(system.isCharacter(0x81, '/'));
}

// Windows reads names in its own code page whatever --code-page asks: its
// own number changes nothing, any other is refused.
TEST(WindowsNames, CodePageIsTheSystems) {
  const int own = static_cast<int>(GetACP());
  EXPECT_EQ(systemCodePage().number(), own);
  EXPECT_EQ(namesCodePage(), &systemCodePage());
  EXPECT_TRUE(readNamesInCodePage(own).ok());
  const Status s = readNamesInCodePage(own == 932 ? 1252 : 932);
  EXPECT_EQ(s.code(), Status::Code::Usage);
  EXPECT_EQ(s.message(), "--code-page is for Linux: Windows reads names in its own code page (" +
                             std::to_string(own) + ")");
  EXPECT_EQ(namesCodePage(), &systemCodePage());
}
#else
// The code pages iconv reads, against what the test knows of 932 and 1252.
TEST(NameRules, IconvCodePages) {
  std::unique_ptr<CodePage> japanese, western;
  ASSERT_TRUE(openIconvCodePage(932, &japanese).ok()) << "iconv has no CP932";
  ASSERT_TRUE(openIconvCodePage(1252, &western).ok()) << "iconv has no CP1252";
  EXPECT_EQ(japanese->number(), 932);
  EXPECT_EQ(western->number(), 1252);
  EXPECT_TRUE(japanese->hasDoubleBytes());
  EXPECT_FALSE(western->hasDoubleBytes());
  // 932's lead bytes are 0x81 to 0x9F and 0xE0 to 0xFC.
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<unsigned char>(b);
    EXPECT_EQ(japanese->isLeadByte(byte), kJapanese.isLeadByte(byte)) << b;
    EXPECT_FALSE(western->isLeadByte(byte)) << b;
  }
  for (const DoubleByte& c : kShiftJis) {
    const std::string two = {static_cast<char>(c.lead), static_cast<char>(c.second)};
    EXPECT_TRUE(japanese->isCharacter(c.lead, c.second)) << int{c.lead} << " " << int{c.second};
    EXPECT_EQ(japanese->utf8Of(two), utf8(c.codePoint));
  }
  EXPECT_FALSE(japanese->isCharacter(0x81, '/'));
  EXPECT_FALSE(japanese->isCharacter(0x81, 0x00));

  const struct {
    const CodePage& codePage;
    std::string bytes;
    std::string text;
  } readings[] = {
      {*japanese, "\x91\xE6.txt", "\xE7\xAC\xAC.txt"},  // 第.txt
      {*japanese, kShow + "/" + kSoft, "\xE8\xA1\xA8\xE7\xA4\xBA/\xE3\x82\xBD\xE3\x83\x95\xE3\x83\x88"},
      {*japanese, "\xB1", "\xEF\xBD\xB1"},  // ｱ, one byte
      {*japanese, "\\~", "\\~"},            // ASCII as it is
      // What the code page does not map: U+FFFD a byte, and on after it.
      {*japanese, "a\x80" "b", "a\xEF\xBF\xBD" "b"},
      {*japanese, "a\x81", "a\xEF\xBF\xBD"},  // a lead byte at the end
      {*japanese, "\x81/", "\xEF\xBF\xBD/"},  // with a second byte it makes nothing with
      {*western, "d\xE9j\xE0", "d\xC3\xA9j\xC3\xA0"},  // déjà
      {*western, "\xE9", "\xC3\xA9"},
      {*western, "\x80", "\xE2\x82\xAC"},  // €
      {*western, "\x81x", "\xEF\xBF\xBDx"},
      {*western, "", ""},
  };
  for (const auto& r : readings) {
    EXPECT_EQ(r.codePage.utf8Of(r.bytes), r.text) << r.codePage.number() << ": " << r.bytes;
  }

  // The rules over iconv's 932: 表\x (second byte 0x5C) is no separator.
  const NameRules rules = NameRules::posixReading(*japanese);
  EXPECT_EQ(rules.separatorAfter(kShow + "/x", 0), kShow.size());
  EXPECT_EQ(rules.lastComponentStart("\x95\x5C.txt"), 0u);
  EXPECT_EQ(rules.textOf("\x95\x5C.txt"), "\xE8\xA1\xA8.txt");
  // UTF-8 is read as UTF-8: ñ, and not an overlong '/' or a surrogate.
  EXPECT_TRUE(japanese->isUtf8("\xC3\xB1"));
  EXPECT_TRUE(japanese->isUtf8(""));
  EXPECT_FALSE(japanese->isUtf8("\xC0\xAF"));
  EXPECT_FALSE(japanese->isUtf8("\xED\xA0\x80"));
  EXPECT_FALSE(japanese->isUtf8("\xF4\x90\x80\x80"));
  EXPECT_FALSE(japanese->isUtf8("\xE7\xAC"));

  std::unique_ptr<CodePage> none;
  const Status s = openIconvCodePage(99999, &none);
  EXPECT_EQ(s.code(), Status::Code::Usage);
  EXPECT_EQ(s.message(), "--code-page 99999: no such code page here");
  EXPECT_EQ(none, nullptr);
}

// The system's rules on Linux: POSIX's until a code page is chosen, that
// code page's reading after, and POSIX's again for 0.
TEST(NameRules, ChosenCodePageIsTheSystems) {
  const std::string name = "\x91\xE6/\x95\x5C.txt";  // 第/表.txt
  ASSERT_EQ(namesCodePage(), nullptr);
  EXPECT_EQ(nameAsText(name), name);
  ASSERT_TRUE(readNamesInCodePage(932).ok());
  ASSERT_NE(namesCodePage(), nullptr);
  EXPECT_EQ(namesCodePage()->number(), 932);
  EXPECT_FALSE(systemNameRules().isWindows());
  EXPECT_EQ(nameAsText(name), "\xE7\xAC\xAC/\xE8\xA1\xA8.txt");
  EXPECT_EQ(lastComponentStart(name), 3u);
  std::string path = "gameFiles/";
  appendNamePath(name, &path);
  EXPECT_EQ(path, "gameFiles/\xE7\xAC\xAC/\xE8\xA1\xA8.txt");
  // An unknown number leaves the code page as it was.
  EXPECT_EQ(readNamesInCodePage(99999).message(), "--code-page 99999: no such code page here");
  EXPECT_EQ(namesCodePage()->number(), 932);
  ASSERT_TRUE(readNamesInCodePage(0).ok());
  EXPECT_EQ(namesCodePage(), nullptr);
  EXPECT_EQ(nameAsText(name), name);
  path = "gameFiles/";
  appendNamePath(name, &path);
  EXPECT_EQ(path, "gameFiles/" + name);
}
#endif

}  // namespace
