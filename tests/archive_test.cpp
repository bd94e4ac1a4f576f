// Loading the index, the sector arithmetic and the name rule.
#include <gtest/gtest.h>

#include "archive/archive.h"
#include "archive/fault.h"
#include "archive/names.h"
#include "tests/fixture.h"

using fixture::DirRecord;
using fixture::ScratchDir;

namespace {

QXBFunctionArchive load(const std::string& bytes) {
  fixture::writeFile("a.cfsi", bytes);
  return QXBFunctionArchive("a.cfsi");
}

TEST(DeltaHexaSector, DistanceToNextBoundary) {
  const struct {
    int64_t position;
    int64_t delta;
  } cases[] = {
      {0, 0}, {1, 15}, {15, 1}, {16, 0}, {17, 15}, {25, 7}, {-1, 0}, {-16, 0},
      {int64_t{1} << 40, 0}, {(int64_t{1} << 40) + 3, 13},  // past 32-bit lengths
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QXBFunctionArchive::deltaHexaSector(c.position), c.delta) << c.position;
  }
}

TEST(ReadTable, WorkedLayout) {
  ScratchDir dir;
  // header "ab\x01", directory "dir/" with one file "f.bin" at offset 2, size 20.
  std::string bytes = fixture::index("ab\x01", {{"dir/", {{"f.bin", 2, 20}}}});
  ASSERT_EQ(bytes.size(), 25u);
  bytes.resize(84, '\0');
  QXBFunctionArchive a = load(bytes);
  ASSERT_EQ(a.state, QXBFunctionArchive::State::Loaded) << a.loadError.message;
  EXPECT_EQ(a.dataStart, 32);
  ASSERT_EQ(a.entries.size(), 1u);
  EXPECT_EQ(a.entries[0].indexPos, 15);
  EXPECT_EQ(a.entries[0].offset, 2u);
  EXPECT_EQ(a.entries[0].size, 20u);
  EXPECT_EQ(a.entries[0].dirName, "dir/");
  EXPECT_EQ(a.entries[0].fileName, "f.bin");
}

TEST(ReadTable, DataStartFollowsTheEndOfTheIndex) {
  ScratchDir dir;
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
    QXBFunctionArchive a = load(c.bytes);
    ASSERT_EQ(a.state, QXBFunctionArchive::State::Loaded) << c.what;
    EXPECT_TRUE(a.entries.empty()) << c.what;
    EXPECT_EQ(a.dataStart, c.dataStart) << c.what;
  }
}

TEST(ReadTable, RecordsInIndexOrderWithTheirDirectoryNames) {
  ScratchDir dir;
  // 0x01 inside names and fields means nothing past the header; empty names
  // and repeated directory names are kept as they stand.
  std::vector<DirRecord> dirs = {
      {"d\x01/", {{"a", 1, 0x01010101}, {"", 2, 3}}},
      {"", {{"b\x01", 0x01, 5}}},
      {"d\x01/", {{"a", 7, 8}}},
  };
  QXBFunctionArchive a = load(fixture::archive(dirs));
  ASSERT_EQ(a.state, QXBFunctionArchive::State::Loaded);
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
    EXPECT_EQ(a.entries[i].dirName, want[i].dirName) << i;
    EXPECT_EQ(a.entries[i].fileName, want[i].fileName) << i;
    EXPECT_EQ(a.entries[i].offset, want[i].offset) << i;
    EXPECT_EQ(a.entries[i].size, want[i].size) << i;
  }
  // The first file record starts at 1 (header) + 2 + 3 (directory fields).
  EXPECT_EQ(a.entries[0].indexPos, 6 + 1 + 1);
}

TEST(ReadTable, IndexFarIntoALongHeader) {
  ScratchDir dir;
  // A header longer than the loader's read buffer.
  std::string header(200000, 'h');
  header += '\x01';
  QXBFunctionArchive a = load(fixture::index(header, {{"d/", {{"x", 4, 9}}}}));
  ASSERT_EQ(a.state, QXBFunctionArchive::State::Loaded);
  ASSERT_EQ(a.entries.size(), 1u);
  EXPECT_EQ(a.entries[0].indexPos, 200001 + 4 + 2);
  EXPECT_EQ(a.entries[0].size, 9u);
}

// Regression: the loader looped for ever when the archive ended before the
// header's 0x01 or inside the index.
TEST(ReadTable, EveryCutIsRefusedWithNoRecords) {
  ScratchDir dir;
  std::string full = fixture::index("hh\x01", {{"dir", {{"one", 1, 2}, {"two", 3, 4}}}}, "end");
  for (size_t length = 0; length < full.size(); ++length) {
    QXBFunctionArchive a = load(full.substr(0, length));
    EXPECT_EQ(a.state, QXBFunctionArchive::State::Damaged) << length;
    EXPECT_TRUE(a.entries.empty()) << length;
    const std::string& m = a.loadError.message;
    EXPECT_NE(m.find("damaged index: the archive ends at byte " + std::to_string(length) + ","),
              std::string::npos)
        << m;
    const char* where = length < 3    ? "before the end of the header"
                        : length < 8  ? "inside a directory record"
                        : length < 32 ? "inside a file record"
                                      : "inside a directory record";
    EXPECT_NE(m.find(where), std::string::npos) << length << ": " << m;
  }
  EXPECT_EQ(load(full).state, QXBFunctionArchive::State::Loaded);
}

TEST(ReadTable, ArchiveThatCannotBeOpened) {
  ScratchDir dir;
  std::filesystem::create_directory("folder");
  for (const char* path : {"missing.cfsi", "folder", ""}) {
    QXBFunctionArchive a(path);
    EXPECT_EQ(a.state, QXBFunctionArchive::State::CannotOpen) << path;
    EXPECT_EQ(a.dataStart, -1) << path;
    EXPECT_TRUE(a.entries.empty());
    EXPECT_NE(a.loadError.message.find("cannot open"), std::string::npos) << a.loadError.message;
  }
}

TEST(ReadTable, ArchiveHeldByAnotherRunIsBusy) {
  ScratchDir dir;
  fixture::writeFile("a.cfsi", fixture::archive({{"d/", {{"x", 0, 1}}}}));
  QXBFunctionArchive first("a.cfsi");
  ASSERT_EQ(first.state, QXBFunctionArchive::State::Loaded);
  QXBFunctionArchive second("a.cfsi");
  EXPECT_EQ(second.state, QXBFunctionArchive::State::Busy);
  EXPECT_NE(second.loadError.message.find("in use"), std::string::npos);
  first.close();
  QXBFunctionArchive third("a.cfsi");
  EXPECT_EQ(third.state, QXBFunctionArchive::State::Loaded);
}

TEST(ReadTable, ReadErrorIsNotCalledDamage) {
  ScratchDir dir;
  fixture::writeFile("a.cfsi", fixture::archive({{"d/", {{"x", 0, 1}}}}));
  faults::reset();
  faults::arm(FileOp::Read, 1);
  QXBFunctionArchive a("a.cfsi");
  faults::reset();
  EXPECT_EQ(a.state, QXBFunctionArchive::State::Damaged);
  EXPECT_TRUE(a.entries.empty());
  EXPECT_NE(a.loadError.message.find("cannot load the index: read failed"), std::string::npos)
      << a.loadError.message;
}

TEST(AppendPosition, NextBoundaryNeverInsideTheIndex) {
  ScratchDir dir;
  // The index ends at 25, the data area starts at 32.
  std::string bytes = fixture::index("ab\x01", {{"dir/", {{"f.bin", 0, 20}}}});
  bytes.resize(64, '\0');
  QXBFunctionArchive a = load(bytes);
  ASSERT_EQ(a.state, QXBFunctionArchive::State::Loaded);
  const struct {
    int64_t length;
    int64_t at;  // -1: refused
  } cases[] = {{64, 64}, {65, 80}, {79, 80}, {32, 32}, {26, 32}, {25, 32}, {24, -1}, {0, -1}};
  for (const auto& c : cases) {
    int64_t at = -1;
    Status s = a.appendPosition(c.length, &at);
    EXPECT_EQ(s.ok, c.at >= 0) << c.length;
    if (s.ok) {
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
  QXBFunctionArchive a = load(bytes);
  ASSERT_EQ(a.state, QXBFunctionArchive::State::Loaded);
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
  EXPECT_FALSE(s.ok);
  EXPECT_NE(s.message.find("a.cfsi: the archive is 10 bytes long, shorter than its index (59 "
                           "bytes): another program has cut it since it was loaded"),
            std::string::npos)
      << s.message;
  // The append itself refuses a gap of more than a sector.
  CopyResult copy = a.writeFile("gameFiles/f", 10, a.dataStart);
  EXPECT_EQ(copy.outcome, CopyResult::Failed);
  a.close();
  EXPECT_EQ(std::filesystem::file_size("a.cfsi"), length);
}

TEST(Names, UnsafeNamesAreRefused) {
  const struct {
    std::string name;
    bool safe;
  } cases[] = {
      {"data/file.bin", true},
      {"..file", true},          // dots inside a component are a name
      {"a/...", true},
      {"a/..b/c", true},
      {"", true},
      {"..", false},
      {"../x", false},
      {"a/../b", false},
      {"a\\..\\b", false},       // the other separator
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

}  // namespace
