// The built programs with --code-page: on Linux an archive whose names are
// Shift-JIS bytes is listed, extracted and patched by the names' text, as
// Windows with code page 932 does; without the option names stay bytes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/fixture.h"
#include "tests/run_program.h"

namespace fs = std::filesystem;
using fixture::readFile;
using fixture::ScratchDir;
using fixture::writeFile;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const std::string kUnpack = UNPACK_PATH;
const std::string kRepack = REPACK_PATH;

// 第.txt and 表/ソ.txt in Shift-JIS (表 and ソ end in 0x5C), and their
// UTF-8 text.
const std::string kDai = "\x91\xE6.txt";
const std::string kDaiText = "\xE7\xAC\xAC.txt";
const std::string kShowSo = "\x95\x5C/\x83\x5C.txt";
const std::string kShowSoText = "\xE8\xA1\xA8/\xE3\x82\xBD.txt";

class CodePageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile("00000000.cfsi",
              fixture::packed({{kDai, "old"}, {kShowSo, "so"}, {"plain.txt", "plain"}}));
  }
  ProgramRun unpack(const std::vector<std::string>& args) {
    return runProgram(kUnpack, args, dir.path().string());
  }
  ProgramRun repack(const std::vector<std::string>& args) {
    return runProgram(kRepack, args, dir.path().string());
  }

  ScratchDir dir;
};

#ifndef _WIN32
TEST_F(CodePageTest, ListShowsTheNamesText) {
  ProgramRun r = unpack({"--code-page", "932", "--list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr(kDaiText + "\t3\t"));
  EXPECT_THAT(r.out, HasSubstr(kShowSoText + "\t2\t"));
  EXPECT_THAT(r.out, HasSubstr("plain.txt\t5\t"));
  // Without the option the names are their bytes, but for those of the C1
  // controls (0x80 to 0x9F), escaped as every control byte is: 0x91 is
  // one.
  r = unpack({"--list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("\\x91\xE6.txt\t3\t"));
  EXPECT_THAT(r.out, Not(HasSubstr(kDaiText)));
}

TEST_F(CodePageTest, ExtractsFilesAtTheirText) {
  ProgramRun r = unpack({"--code-page=932"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile("extracted/" + kDaiText), "old");
  // 表's folder by its text (its second byte 0x5C is no name's end).
  EXPECT_EQ(readFile("extracted/" + kShowSoText), "so");
  EXPECT_FALSE(fs::exists("extracted/" + kDai));
  // --include matches the text.
  r = unpack({"--code-page", "932", "--include", "\xE8\xA1\xA8/*", "00000000.cfsi", "only"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile("only/" + kShowSoText), "so");
  EXPECT_FALSE(fs::exists("only/" + kDaiText));
  // Without the option at the bytes.
  r = unpack({"00000000.cfsi", "bytes"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile("bytes/" + kDai), "old");
  EXPECT_FALSE(fs::exists("bytes/" + kDaiText));
}

TEST_F(CodePageTest, RepackReadsReplacementsAtTheirText) {
  writeFile("gameFiles/" + kDaiText, "new");
  writeFile("gameFiles/" + kShowSoText, "SO");
  // Without the option the files name no entry: nothing changes.
  ProgramRun r = repack({});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(fixture::dataOf("00000000.cfsi", kDai), "old");
  EXPECT_THAT(r.err, HasSubstr("but no entry of the archive's index names"));

  r = repack({"--code-page", "932"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("adding gameFiles/" + kDaiText));
  EXPECT_EQ(fixture::dataOf("00000000.cfsi", kDai), "new");
  EXPECT_EQ(fixture::dataOf("00000000.cfsi", kShowSo), "SO");
  EXPECT_EQ(fixture::dataOf("00000000.cfsi", "plain.txt"), "plain");
  EXPECT_THAT(r.err, Not(HasSubstr("no entry of the archive's index names")));
  // What --list says repack would do now, by the same text.
  r = unpack({"--code-page", "932", "--list"});
  EXPECT_THAT(r.out, HasSubstr(kDaiText + "\t3\t"));
  EXPECT_THAT(r.out, HasSubstr("\tunchanged\tmodded"));
}

// After a game's update, the command the report prints, run as printed,
// extracts the new version of exactly the entries it changed, names whose
// second bytes are 0x5C included; and again after the first run, when
// those entries hold the user's files.
TEST_F(CodePageTest, TheUpdatedCommandAsPrintedGetsExactlyTheChangedEntries) {
  writeFile("gameFiles/" + kDaiText, "new");
  writeFile("gameFiles/" + kShowSoText, "SO");
  writeFile("gameFiles/plain.txt", "PLAIN");
  ASSERT_EQ(repack({"--code-page", "932"}).status, 0);
  // 表/ソ.txt and plain.txt changed; 第.txt did not; 表/new.txt is new.
  writeFile("00000000.cfsi", fixture::packed({{"\x95\x5C/new.txt", "added"},
                                              {kShowSo, "so v2"},
                                              {kDai, "old"},
                                              {"plain.txt", "plain v2"}}));
  ProgramRun check = unpack({"--code-page", "932", "--check"});
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_THAT(check.err, Not(HasSubstr("error:")));
  const std::string printed = "unpack --code-page 932 --updated updated 00000000.cfsi\n";
  ASSERT_THAT(check.err, HasSubstr(printed));
  // The words of the command after "unpack", as a shell splits them.
  std::vector<std::string> args;
  std::string word;
  for (char c : printed.substr(7)) {
    if (c != ' ' && c != '\n') {
      word += c;
    } else if (!word.empty()) {
      args.push_back(word);
      word.clear();
    }
  }
  auto extractedExactly = [&] {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(dir.path() / "updated")) {
      if (e.is_regular_file()) {
        found.push_back(fs::relative(e.path(), dir.path() / "updated").generic_string());
      }
    }
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"plain.txt", kShowSoText}));
    EXPECT_EQ(readFile("updated/" + kShowSoText), "so v2");
    EXPECT_EQ(readFile("updated/plain.txt"), "plain v2");
  };
  ProgramRun r = unpack(args);
  EXPECT_EQ(r.status, 0) << r.err;
  extractedExactly();

  // The first run applies the files to the new version; the command
  // still gets the update's data, not theirs.
  r = repack({"--code-page", "932"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr(printed));
  ASSERT_EQ(fixture::dataOf("00000000.cfsi", kShowSo), "SO");
  fs::remove_all(dir.path() / "updated");
  r = unpack(args);
  EXPECT_EQ(r.status, 0) << r.err;
  extractedExactly();
}
#endif

// A value that is no code page is a usage error, before anything runs.
TEST_F(CodePageTest, BadValueIsAUsageError) {
  const struct {
    const std::string* program;
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
#ifdef _WIN32
      {&kUnpack, {"--code-page", "99999", "--list"}, "unpack: error: --code-page is for Linux"},
      {&kRepack, {"--code-page=99999"}, "repack: error: --code-page is for Linux"},
#else
      {&kUnpack,
       {"--code-page", "99999", "--list"},
       "unpack: error: --code-page 99999: no such code page here"},
      {&kRepack, {"--code-page=99999"}, "repack: error: --code-page 99999: no such code page here"},
#endif
      {&kUnpack, {"--list", "--code-page", "x"}, "unpack: error: --code-page takes a code page's"},
      {&kRepack, {"--code-page", "0"}, "repack: error: --code-page 0: no such code page here"},
      {&kRepack, {"--code-page"}, "repack: error: --code-page needs a code page's number"},
  };
  const std::string before = readFile("00000000.cfsi");
  for (const auto& c : cases) {
    ProgramRun r = runProgram(*c.program, c.args, dir.path().string());
    EXPECT_EQ(r.status, 2) << c.error;
    EXPECT_THAT(r.err, HasSubstr(c.error));
    EXPECT_THAT(r.err, HasSubstr("usage:"));
    EXPECT_EQ(r.out, "") << c.error;
  }
  EXPECT_EQ(readFile("00000000.cfsi"), before);
  EXPECT_FALSE(fs::exists("extracted"));
}

}  // namespace
