// Loading the index, the sector arithmetic, where new data goes, and the
// name rule.
#include "archive/archive.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "archive/command_line.h"
#include "archive/console.h"
#include "archive/glob.h"
#include "archive/layout.h"
#include "archive/names.h"
#include "archive/process.h"
#include "tests/fault.h"
#include "tests/fixture.h"
#include "tests/memory_source.h"

using fixture::DirRecord;
using fixture::ScratchDir;
using ::testing::HasSubstr;

namespace {

// Loads bytes straight from memory, as the fuzzer does.
Index load(const std::string& bytes, Status* status = nullptr) {
  MemorySource source(bytes);
  Index index;
  Status s = loadIndex(source, &index);
  EXPECT_TRUE(status || s.ok()) << s.message();
  if (status) *status = s;
  return index;
}

// Journals of every release carry this checksum: the standard CRC-32
// (its check value), at every length and alignment, as a byte at a time
// computes it.
TEST(Crc32, IsTheStandardOneAtEveryLength) {
  const std::string check = "123456789";
  EXPECT_EQ(layout::crc32(reinterpret_cast<const uint8_t*>(check.data()), check.size()),
            0xCBF43926u);
  EXPECT_EQ(layout::crc32(nullptr, 0), 0u);
  auto byteAtATime = [](const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
      c ^= p[i];
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
  };
  std::vector<uint8_t> bytes(100);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 131 + 7);
  for (size_t from = 0; from < 8; ++from) {
    for (size_t n = 0; from + n <= bytes.size(); ++n) {
      EXPECT_EQ(layout::crc32(bytes.data() + from, n), byteAtATime(bytes.data() + from, n))
          << from << " " << n;
    }
  }
}

TEST(PaddingToSector, DistanceToNextBoundary) {
  const struct {
    int64_t position;
    int64_t padding;
  } cases[] = {
      {0, 0},
      {1, 15},
      {15, 1},
      {16, 0},
      {17, 15},
      {25, 7},
      {-1, 0},
      {-16, 0},
      {int64_t{1} << 40, 0},
      {(int64_t{1} << 40) + 3, 13},  // past 32-bit lengths
  };
  for (const auto& c : cases) {
    EXPECT_EQ(layout::paddingToSector(c.position), c.padding) << c.position;
  }
}

TEST(LoadIndex, WorkedLayout) {
  // header "ab\x01", directory "dir/" with one file "f.bin" at offset 2, size 20.
  std::string bytes = fixture::index("ab\x01", {{"dir/", {{"f.bin", 2, 20}}}});
  ASSERT_EQ(bytes.size(), 25u);
  bytes.resize(84, '\0');
  Index a = load(bytes);
  EXPECT_EQ(a.end, 25);
  EXPECT_EQ(a.dataStart, 32);
  ASSERT_EQ(a.entries.size(), 1u);
  EXPECT_EQ(a.entries[0].indexPos, 15);
  EXPECT_EQ(a.entries[0].offset, 2u);
  EXPECT_EQ(a.entries[0].size, 20u);
  EXPECT_EQ(a.dirNameOf(a.entries[0]), "dir/");
  EXPECT_EQ(a.nameOf(a.entries[0]), "dir/f.bin");
}

TEST(LoadIndex, DataStartFollowsTheEndOfTheIndex) {
  const struct {
    const char* what;
    std::string bytes;
    int64_t dataStart;
  } cases[] = {
      {"closing record alone", std::string("\x01\x00\x00", 3), 16},
      {"closing record with a name", fixture::index("\x01", {}, "end"), 16},
      // 11 + 5 = 16 bytes: the index ends on a boundary, no gap.
      {"index ending on a boundary", fixture::index(std::string(10, 'h') + "\x01", {}, "xyz"), 16},
      {"one past a boundary", fixture::index(std::string(11, 'h') + "\x01", {}, "xyz"), 32},
  };
  for (const auto& c : cases) {
    Index a = load(c.bytes);
    EXPECT_TRUE(a.entries.empty()) << c.what;
    EXPECT_EQ(a.dataStart, c.dataStart) << c.what;
  }
}

// The truncation check compares the archive's length with this one value.
TEST(LoadIndex, DataEndIsWhereTheFurthestDataEnds) {
  const struct {
    const char* what;
    std::vector<fixture::FileRecord> files;
    int64_t fromDataStart;
  } cases[] = {
      {"no entries", {}, 0},
      {"the furthest is not the last", {{"a", 9, 20}, {"b", 2, 5}}, 9 * 16 + 20},
      {"a longer entry ends further", {{"a", 3, 1}, {"b", 2, 40}}, 2 * 16 + 40},
      {"an empty entry points nowhere", {{"a", 1, 4}, {"b", 0xFFFFFFFF, 0}}, 16 + 4},
      {"positions past 4 GiB", {{"a", 0xFFFFFFFF, 0xFFFFFFFF}}, 0xFFFFFFFFll * 16 + 0xFFFFFFFFll},
  };
  for (const auto& c : cases) {
    std::vector<fixture::DirRecord> dirs;
    if (!c.files.empty()) dirs.push_back({"d/", c.files});
    Index a = load(fixture::archive(dirs));
    EXPECT_EQ(a.dataEnd, a.dataStart + c.fromDataStart) << c.what;
  }
}

TEST(LoadIndex, RecordsInIndexOrderWithTheirDirectoryNames) {
  // 0x01 inside names and fields means nothing past the header; empty names
  // and repeated directory names are kept as they stand.
  std::vector<DirRecord> dirs = {
      {"d\x01/", {{"a", 1, 0x01010101}, {"", 2, 3}}},
      {"", {{"b\x01", 0x01, 5}}},
      {"d\x01/", {{"a", 7, 8}}},
  };
  Index a = load(fixture::archive(dirs));
  ASSERT_EQ(a.entries.size(), 4u);
  const struct {
    const char* dirName;
    std::string fileName;
    uint32_t offset, size;
  } want[] = {{"d\x01/", "a", 1, 0x01010101},
              {"d\x01/", "", 2, 3},
              {"", "b\x01", 1, 5},
              {"d\x01/", "a", 7, 8}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(a.dirNameOf(a.entries[i]), want[i].dirName) << i;
    EXPECT_EQ(a.nameOf(a.entries[i]), want[i].dirName + want[i].fileName) << i;
    EXPECT_EQ(a.entries[i].offset, want[i].offset) << i;
    EXPECT_EQ(a.entries[i].size, want[i].size) << i;
  }
  // The first file record starts at 1 (header) + 2 + 3 (directory fields).
  EXPECT_EQ(a.entries[0].indexPos, 6 + 1 + 1);
  // Each entry knows its directory record, the repeated name apart.
  const uint32_t records[] = {0, 0, 1, 2};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(a.entries[i].dirRecord, records[i]) << i;
}

// Records of every name length, in an index of several read buffers: each
// buffer boundary falls inside records at many places, where the loader
// cannot read a record in place.
TEST(LoadIndex, RecordsOfEveryLengthAcrossReads) {
  std::vector<DirRecord> dirs;
  for (int d = 0; d < 6; ++d) {
    DirRecord dir{std::string(static_cast<size_t>(d * 50), 'd') + "/", {}};
    for (int i = 0; i < 255; ++i) {
      const uint32_t n = static_cast<uint32_t>(d * 255 + i);
      dir.files.push_back({std::string(static_cast<size_t>((i * 7 + d) % 256), 'a' + d), n, n * 3});
    }
    dirs.push_back(dir);
  }
  const std::string bytes = fixture::index("\x01", dirs);
  ASSERT_GT(bytes.size(), 3 * 65536u);
  Index a = load(bytes);
  ASSERT_EQ(a.entries.size(), 6u * 255);
  for (size_t k = 0; k < a.entries.size(); ++k) {
    const IndexEntry& e = a.entries[k];
    const fixture::FileRecord& want = dirs[k / 255].files[k % 255];
    ASSERT_EQ(e.offset, want.offset) << k;
    ASSERT_EQ(e.size, want.size) << k;
    ASSERT_EQ(a.nameOf(e), dirs[k / 255].name + want.name) << k;
    ASSERT_EQ(a.dirNameOf(e), dirs[k / 255].name) << k;
    // The fields lie where the entry says, right after its name.
    ASSERT_EQ(bytes.substr(static_cast<size_t>(e.indexPos), 8),
              fixture::le32(want.offset) + fixture::le32(want.size))
        << k;
    ASSERT_EQ(bytes.substr(static_cast<size_t>(e.indexPos) - want.name.size() - 1, 1),
              std::string(1, static_cast<char>(want.name.size())))
        << k;
  }
  EXPECT_EQ(a.end, static_cast<int64_t>(bytes.size()));
}

TEST(LoadIndex, IndexFarIntoALongHeader) {
  // A header longer than the loader's read buffer.
  std::string header(200000, 'h');
  header += '\x01';
  Index a = load(fixture::index(header, {{"d/", {{"x", 4, 9}}}}));
  ASSERT_EQ(a.entries.size(), 1u);
  EXPECT_EQ(a.entries[0].indexPos, 200001 + 4 + 2);
  EXPECT_EQ(a.entries[0].size, 9u);
}

// Regression: the loader looped for ever when the archive ended before the
// header's 0x01 or inside the index.
TEST(LoadIndex, EveryCutIsRefusedWithNoRecords) {
  std::string full = fixture::index("hh\x01", {{"dir", {{"one", 1, 2}, {"two", 3, 4}}}}, "end");
  for (size_t length = 0; length < full.size(); ++length) {
    Status s;
    Index a = load(full.substr(0, length), &s);
    EXPECT_EQ(s.code(), Status::Code::Corrupt) << length;
    EXPECT_TRUE(a.entries.empty()) << length;
    EXPECT_THAT(s.message(), HasSubstr("damaged index: the archive ends at byte " +
                                       std::to_string(length) + ","));
    const char* where = length < 3    ? "before the end of the header"
                        : length < 8  ? "inside a directory record"
                        : length < 32 ? "inside a file record"
                                      : "inside a directory record";
    EXPECT_THAT(s.message(), HasSubstr(where)) << length;
  }
  Status s;
  load(full, &s);
  EXPECT_TRUE(s.ok());
}

// A read error is not damage: the archive may be sound.
TEST(LoadIndex, ReadErrorIsNotCalledDamage) {
  ScratchDir dir;
  fixture::writeFile("a.cfsi", fixture::archive({{"d/", {{"x", 0, 1}}}}));
  Archive a(faults::fileSystem());
  ASSERT_TRUE(a.open("a.cfsi", File::Access::Write).ok());
  faults::reset();
  faults::arm(FileOp::Read, 1);
  Status s = a.loadIndex();
  faults::reset();
  EXPECT_EQ(s.code(), Status::Code::IOError);
  EXPECT_TRUE(a.entries().empty());
  EXPECT_THAT(s.message(), HasSubstr("cannot load the index: a.cfsi: read failed"));
}

TEST(AppendPosition, NextBoundaryNeverInsideTheIndex) {
  ScratchDir dir;
  // The index ends at 25, the data area starts at 32.
  std::string bytes = fixture::index("ab\x01", {{"dir/", {{"f.bin", 0, 20}}}});
  bytes.resize(64, '\0');
  fixture::writeFile("a.cfsi", bytes);
  Archive a(faults::fileSystem());
  ASSERT_TRUE(fixture::openAndLoad(a, "a.cfsi").ok());
  const struct {
    int64_t length;
    int64_t at;  // -1: refused
  } cases[] = {{64, 64}, {65, 80}, {79, 80}, {32, 32}, {26, 32}, {25, 32}, {24, -1}, {0, -1}};
  for (const auto& c : cases) {
    int64_t at = -1;
    Status s = a.appendPosition(c.length, &at);
    EXPECT_EQ(s.ok(), c.at >= 0) << c.length;
    if (s.ok()) {
      EXPECT_EQ(at, c.at) << c.length;
    }
  }
}

// Regression: an archive cut below its index after loading made the gap
// before the data longer than the array of zeros it was written from, and
// process memory went into the archive.
TEST(AppendPosition, ArchiveCutBelowItsIndexTakesNothing) {
  ScratchDir dir;
  std::string bytes = fixture::index(std::string(40, 'h') + "\x01", {{"dir/", {{"f", 0, 3}}}});
  bytes.resize(96, '\0');
  fixture::writeFile("a.cfsi", bytes);
  Archive a(faults::fileSystem());
  ASSERT_TRUE(fixture::openAndLoad(a, "a.cfsi").ok());
  fixture::writeFile("gameFiles/f", "abc");
#ifndef _WIN32
  // Another program ignores the advisory lock. (On Windows the share mode
  // keeps every other writer out.)
  std::filesystem::resize_file("a.cfsi", 10);
  const uintmax_t length = 10;
#else
  const uintmax_t length = 96;
#endif
  int64_t at = 0;
  Status s = a.appendPosition(10, &at);
  EXPECT_EQ(s.code(), Status::Code::Corrupt);
  EXPECT_THAT(s.message(), HasSubstr("a.cfsi: the archive is 10 bytes long, shorter than its index "
                                     "(59 bytes): another program has cut it since it was loaded"));
  // The append itself refuses a gap of more than a sector.
  File source;
  FileStamp stamp;
  ASSERT_TRUE(
      source.openReplacement(faults::fileSystem(), "gameFiles/f", "gameFiles/f", &stamp).ok());
  int64_t appended = 0;
  EXPECT_FALSE(a.appendReplacement(source, 10, a.dataStart(), 1000, &appended).ok());
  a.close();
  EXPECT_EQ(std::filesystem::file_size("a.cfsi"), length);
}

TEST(Glob, MatchesNamesAsUnpackIncludeDoes) {
  const struct {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"text/*.txt", "text/a.txt", true},
      {"text/*.txt", "text/sub/a.txt", false},  // * stays inside a folder
      {"text/**", "text/sub/deeper/a.bin", true},
      {"text/**", "textual/a", false},
      {"**/*.txt", "a.txt", true},  // **/ also matches no folder at all
      {"**/*.txt", "x/y/a.txt", true},
      {"**.txt", "x/y/a.txt", true},
      {"a?c", "abc", true},
      {"a?c", "a/c", false},  // ? is never /
      {"a?c", "ac", false},
      {"[abc]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[!a-c]x", "dx", true},
      {"[^a-c]x", "ax", false},
      {"[ab]", "/", false},
      {"[]]x", "]x", true},                                  // ] first in a class is a byte of it
      {"[ab", "[ab", true},                                  // no ]: a plain [
      {"Text/*", "text/a", false},                           // bytes, case and all
      {"\xC3\xA9t\xC3\xA9/*", "\xC3\xA9t\xC3\xA9/f", true},  // bytes above 0x7F
      {"d\\*", "d\\x", true},                                // a backslash is a byte, not an escape
      {"dir*", "dir/f", false},                              // the / lies in the directory part
      {"*", "", true},
      {"", "a", false},
      {"a**", "a", true},
      {"***", "x/y", true},  // "**" then "*"
      {"**/", "", true},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"*a*b*c", "xaybzc", true},
      {"*a*b*c", "xaybz/c", false},
      // ? and classes take a character where the name is UTF-8 there.
      {"?p\xC3\xA9"
       "e*",
       "\xC3\xA9p\xC3\xA9"
       "e.txt",
       true},
      {"??p\xC3\xA9"
       "e*",
       "\xC3\xA9p\xC3\xA9"
       "e.txt",
       false},
      {"?", "\xF0\x9F\x98\x80", true},             // four bytes, one character
      {"?x", "\xE9x", true},                       // not UTF-8: one byte
      {"?", "\xC3", true},                         // a sequence cut short: one byte
      {"??", "\xC0\x80", true},                    // an overlong form: two bytes
      {"[\xC3\xA9\xC3\xA8]x", "\xC3\xA8x", true},  // a class of characters
      {"[\xC3\xA0-\xC3\xBF]", "\xC3\xA9", true},   // a range of them
      {"[!\xC3\xA9]", "\xC3\xA9", false},
      {"[\xE9]", "\xE9", true},       // a byte in the class matches that byte
      {"[\xE9]", "\xC3\xA9", false},  // and never a character
  };
  for (const auto& c : cases) {
    EXPECT_EQ(globMatch(c.pattern, c.name), c.match) << c.pattern << " ~ " << c.name;
  }
}

// Regression: each further star multiplied the matching time; ten stars
// against a long name never finished.
TEST(Glob, ManyStarsAgainstALongNameFinish) {
  const std::string name(250, 'a');
  EXPECT_FALSE(globMatch("*a*a*a*a*a*a*a*a*a*ab", name));
  EXPECT_FALSE(globMatch("**a**a**a**a**a**a**a**a**a**ab", name));
  EXPECT_TRUE(globMatch("*a*a*a*a*a*a*a*a*a*a", name));
}

// A double-clicked repack.exe waits for Enter; one started from a console,
// a batch file or CI never does.
TEST(PauseAtExit, OnlyInAConsoleOfItsOwn) {
  const struct {
    unsigned long processes;
    bool stdinIsConsole;
    bool pauses;
  } cases[] = {
      {1, true, true},    // Explorer made the console for it alone
      {2, true, false},   // started from cmd or a .bat: the shell shares it
      {1, false, false},  // stdin redirected (CI, a pipe)
      {0, false, false},  // no console at all
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pausesAtExit(c.processes, c.stdinIsConsole), c.pauses) << c.processes;
  }
}

TEST(Names, UnsafeNamesAreRefused) {
  const struct {
    std::string name;
    bool safe;
  } cases[] = {
      {"data/file.bin", true},
      {"..file", true},  // dots inside a component are a name
      {"a/...", true},
      {"a/..b/c", true},
      {"", true},
      {"..", false},
      {"../x", false},
      {"a/../b", false},
      {"a\\..\\b", false},  // the other separator
      {"a/..", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(isSafeName(c.name), c.safe) << escapeName(c.name, true);
}

TEST(Names, EscapeControlBytes) {
  EXPECT_EQ(escapeName(std::string("a\0b\x1f\x7f\xe9", 6), false), "a\\x00b\\x1F\\x7F\xe9");
  EXPECT_EQ(escapeName("a\\b\n", true), "a\\x5Cb\\x0A");
  EXPECT_EQ(escapeName("a\\b", false), "a\\b");
}

// Regression: the C1 controls reached the terminal raw, where U+009B (or a
// lone 0x9B byte) starts an escape sequence as ESC [ does.
TEST(Names, EscapeC1Controls) {
  const struct {
    const char* name;
    const char* shown;
  } cases[] = {
      {"a\xC2\x9B" "2J", "a\\xC2\\x9B" "2J"},       // U+009B in UTF-8
      {"\xC2\x80\xC2\x9F", "\\xC2\\x80\\xC2\\x9F"},  // the first and the last
      {"a\x9B" "2J", "a\\x9B" "2J"},                 // a lone byte, as Latin-1 has it
      {"\x80\x9F", "\\x80\\x9F"},
      {"\xC2\xA0\xC2\xA9", "\xC2\xA0\xC2\xA9"},           // U+00A0 and U+00A9 stay
      {"\xC4\x9B\xE2\x80\xBA", "\xC4\x9B\xE2\x80\xBA"},  // 0x9B inside a character stays
      {"\xE3\x81\x82\xF0\x9F\x98\x80", "\xE3\x81\x82\xF0\x9F\x98\x80"},
      {"\xE9t\xE9", "\xE9t\xE9"},  // a byte above 0x9F that is no UTF-8 stays
      {"\xC2", "\xC2"},            // a sequence cut short stays
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escapeName(c.name, false), c.shown) << escapeName(c.name, true);
    std::string back;
    EXPECT_TRUE(unescapeName(escapeName(c.name, true), &back));
    EXPECT_EQ(back, c.name);
  }
}

// Both programs' command lines by one rule.
TEST(ParseCommandLine, OneRuleForBothPrograms) {
  const CommandLineOptions repack{{"--undo", "--restore"}, {}, {"--quiet-unnamed"}};
  const CommandLineOptions unpack{{"--list", "--check"}, {{"--include", "a pattern"}}, {}};
  const struct {
    const CommandLineOptions* options;
    std::vector<std::string> args;
    const char* error;  // "" when it parses
    std::string mode;
    std::vector<std::string> values, operands, flags = {};
  } cases[] = {
      {&repack, {}, "", "", {}, {}},
      {&repack, {"a.cfsi"}, "", "", {}, {"a.cfsi"}},
      {&repack, {"--undo", "--undo"}, "", "--undo", {}, {}},
      {&repack, {"a.cfsi", "--restore"}, "", "--restore", {}, {"a.cfsi"}},  // wherever it stands
      {&repack,
       {"--undo", "--restore"},
       "--undo and --restore cannot be given together",
       "",
       {},
       {}},
      {&repack, {"a.cfsi", "-x"}, "unknown option -x", "", {}, {}},
      {&repack, {"--", "-odd.cfsi", "--undo"}, "", "", {}, {"-odd.cfsi", "--undo"}},
      {&repack, {"-"}, "", "", {}, {"-"}},  // a lone dash is a name
      // A flag beside a mode, given twice: once.
      {&repack,
       {"--quiet-unnamed", "--undo", "--quiet-unnamed"},
       "",
       "--undo",
       {},
       {},
       {"--quiet-unnamed"}},
      {&unpack, {"--quiet-unnamed"}, "unknown option --quiet-unnamed", "", {}, {}},
      {&repack, {"--include", "x"}, "unknown option --include", "", {}, {}},
      {&repack, {"--\x1b[2J"}, "unknown option --\\x1B[2J", "", {}, {}},
      {&unpack, {"a.cfsi", "--lsit"}, "unknown option --lsit", "", {}, {}},
      {&unpack, {"--list", "--check"}, "--list and --check cannot be given together", "", {}, {}},
      {&unpack, {"--include", "t/**", "--include=*.txt", "a"}, "", "", {"t/**", "*.txt"}, {"a"}},
      {&unpack, {"--include"}, "--include needs a pattern", "", {}, {}},
      {&unpack, {"--include="}, "--include needs a pattern", "", {}, {}},
      {&unpack, {"--", "--list"}, "", "", {}, {"--list"}},
  };
  for (const auto& c : cases) {
    std::string what;
    for (const std::string& a : c.args) what += a + " ";
    CommandLine out;
    Status s = parseCommandLine(c.args, *c.options, &out);
    EXPECT_EQ(s.message(), c.error) << what;
    if (!s.ok()) {
      EXPECT_EQ(s.code(), Status::Code::Usage) << what;
      continue;
    }
    EXPECT_EQ(out.mode, c.mode) << what;
    EXPECT_EQ(out.valuesOf("--include"), c.values) << what;
    EXPECT_EQ(out.operands, c.operands) << what;
    EXPECT_EQ(out.flags, c.flags) << what;
  }
  CommandLine out;
  ASSERT_TRUE(parseCommandLine({"--bogus-later", "--help"}, repack, &out).message() != "");
  ASSERT_TRUE(parseCommandLine({"a", "--help", "--bogus"}, repack, &out).ok());
  EXPECT_TRUE(out.help);
}

// The program's own path: the test binary's, whole, where it lies.
TEST(Process, RunningProgramPath) {
  std::string path = "left over";
  ASSERT_TRUE(runningProgramPath(&path).ok());
  const std::filesystem::path program = std::filesystem::u8path(path);
  EXPECT_TRUE(program.is_absolute()) << path;
  EXPECT_EQ(program.stem().string(), "archive_tests") << path;
  EXPECT_TRUE(std::filesystem::is_regular_file(program)) << path;
}

// Several options that take values, each with its own, in the order given;
// a value that looks like an option is the option's all the same.
TEST(ParseCommandLine, SeveralValueOptions) {
  const CommandLineOptions options{
      {"--export"}, {{"--code-page", "a code page's number"}, {"--title", "a text"}}, {"--force"}};
  const struct {
    std::vector<std::string> args;
    const char* error;  // "" when it parses
    std::vector<std::string> codePages, titles, operands;
  } cases[] = {
      {{"--title", "My patch", "--code-page=932", "a"}, "", {"932"}, {"My patch"}, {"a"}},
      {{"--code-page", "932", "--title=x", "--code-page", "1252"}, "", {"932", "1252"}, {"x"}, {}},
      {{"--title", "--force"}, "", {}, {"--force"}, {}},
      {{"--title"}, "--title needs a text", {}, {}, {}},
      {{"--code-page="}, "--code-page needs a code page's number", {}, {}, {}},
      {{"--code-pages", "1"}, "unknown option --code-pages", {}, {}, {}},
      {{"--", "--title", "x"}, "", {}, {}, {"--title", "x"}},
  };
  for (const auto& c : cases) {
    std::string what;
    for (const std::string& a : c.args) what += a + " ";
    CommandLine out;
    Status s = parseCommandLine(c.args, options, &out);
    EXPECT_EQ(s.message(), c.error) << what;
    if (!s.ok()) continue;
    EXPECT_EQ(out.valuesOf("--code-page"), c.codePages) << what;
    EXPECT_EQ(out.valuesOf("--title"), c.titles) << what;
    EXPECT_EQ(out.valueOf("--title"), c.titles.empty() ? "" : c.titles.back()) << what;
    EXPECT_EQ(out.operands, c.operands) << what;
  }
}

// --code-page's value: a number of a code page this system has, else a
// usage error that says which.
TEST(ParseCommandLine, CodePageValue) {
  const CommandLineOptions options{{}, {kCodePageOption}, {}};
  const struct {
    const char* value;
    const char* error;
  } cases[] = {
      {"abc", "--code-page takes a code page's number (as 932), not \"abc\""},
      {"-5", "--code-page takes a code page's number (as 932), not \"-5\""},
      {"93 2", "--code-page takes a code page's number (as 932), not \"93 2\""},
      {"1234567890", "--code-page takes a code page's number (as 932), not \"1234567890\""},
      {"65536", "--code-page 65536: no such code page here"},
      {"0", "--code-page 0: no such code page here"},
      {"9999", "--code-page 9999: no such code page here"},
  };
  for (const auto& c : cases) {
    CommandLine out;
    ASSERT_TRUE(parseCommandLine({"--code-page", c.value}, options, &out).ok()) << c.value;
    Status s = readNamesAsCommandLineSays(out);
#ifdef _WIN32
    if (std::string_view(c.error).find("no such") != std::string_view::npos) continue;  // Windows': below
#endif
    EXPECT_EQ(s.message(), c.error) << c.value;
    EXPECT_EQ(s.code(), Status::Code::Usage) << c.value;
#ifndef _WIN32
    EXPECT_EQ(namesCodePage(), nullptr);  // nothing chosen
#endif
  }
  CommandLine none;
  ASSERT_TRUE(parseCommandLine({}, options, &none).ok());
  EXPECT_TRUE(readNamesAsCommandLineSays(none).ok());
}

}  // namespace
