// Names as the platform reads them. Two names of one file (case aside on
// Windows, or two spellings of one path) are told as such. In a
// double-byte code page (Windows with code page 932, as a Japanese system
// runs) a second byte 0x5C is part of its character, never a separator,
// for extraction, listing, lookup and every check: under Wine those run
// once more with LANG=ja_JP.UTF-8 (code page 932), and skip elsewhere.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

#include "archive/file.h"
#include "archive/file_platform.h"
#include "archive/names.h"
#include "tests/captured_run.h"
#include "tests/fixture.h"

using fixture::dataOf;
using fixture::writeFile;
using ::testing::HasSubstr;

namespace fs = std::filesystem;

namespace {

bool shiftJis() {
#ifdef _WIN32
  return GetACP() == 932;
#else
  return false;
#endif
}

// 表示 and ソフト, whose first characters end in 0x5C, and 能力.
const std::string kShow = "\x95\x5C\x8E\xA6";
const std::string kSoft = "\x83\x5C\x83\x74\x83\x67";
const std::string kAbility = "\x94\x5C\x97\xCD";

TEST(DoubleByteNames, SecondByteIsNoSeparator) {
  if (!shiftJis()) GTEST_SKIP() << "needs Windows with code page 932";
  const std::string name = kShow + "/" + kSoft + ".txt";
  EXPECT_EQ(separatorAfter(name, 0), kShow.size());
  EXPECT_EQ(lastComponentStart(name), kShow.size() + 1);
  EXPECT_EQ(lastComponentStart(kAbility + ".txt"), 0u);
  EXPECT_TRUE(isSafeName(name));
  EXPECT_EQ(nameWindowsRewrites(name), "");
  // A lead byte with a second byte that makes no character leaves a
  // separator after it one.
  EXPECT_EQ(separatorAfter("\x81/x", 0), 1u);
}

TEST(DoubleByteNames, ExtractEditRepack) {
  if (!shiftJis()) GTEST_SKIP() << "needs Windows with code page 932";
  fixture::ScratchDir dir;
  writeFile(
      kArchive,
      fixture::archive({{kShow + "/", {{kSoft + ".txt", 0, 4}}}, {"", {{kAbility + ".txt", 1, 5}}}},
                       "soft" + std::string(12, '\0') + "power" + std::string(11, '\0')));
  // The names as Windows spells them.
  const fs::path show = L"\u8868\u793a", soft = L"\u30bd\u30d5\u30c8.txt",
                 ability = L"\u80fd\u529b.txt";
  CapturedRun run = runExtraction("out");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(fixture::readFile(fs::path("out") / show / soft), "soft");
  EXPECT_EQ(fixture::readFile(fs::path("out") / ability), "power");

  CapturedRun list = captured("unpack", [](Console& console) {
    Selection all;
    listArchive(kArchive, all, console);
  });
  EXPECT_THAT(list.out,
              HasSubstr("\xE8\xA1\xA8\xE7\xA4\xBA/\xE3\x82\xBD\xE3\x83\x95\xE3\x83\x88.txt\t4"));

  // Edited under gameFiles/ by the name it was extracted as.
  writeFile(fs::path("gameFiles") / show / soft, "edited");
  run = runPatch();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.err, HasSubstr("1 added (6 bytes)"));
  EXPECT_EQ(fixture::dataOf(kArchive, kShow + "/" + kSoft + ".txt"), "edited");
}

#ifdef _WIN32
// A short relative path under a deep working folder is past MAX_PATH too:
// the prefix goes by the full path's length.
TEST(WindowsPaths, LongByTheFullPath) {
  fixture::ScratchDir dir;
  fs::path deep = fs::current_path();
  while (deep.wstring().size() < 230) deep /= std::wstring(20, L'd');
  fs::create_directories(deep);
  const std::wstring shortAbsolute = L"C:\\x\\00000000.cfsi";
  EXPECT_EQ(nativeUserPath("C:\\x\\00000000.cfsi"), shortAbsolute);
  fs::current_path(deep);
  const std::wstring relative = nativeUserPath("gameFiles/text/a.txt");
  EXPECT_EQ(relative.rfind(L"\\\\?\\", 0), 0u);
  EXPECT_NE(relative.find(L"\\gameFiles\\text\\a.txt"), std::wstring::npos);
  // And the file is there by that path, as a run reaches it.
  writeFile("gameFiles/text/a.txt", "a");
  File file;
  EXPECT_TRUE(file.openForUpdate("gameFiles/text/a.txt", File::Access::Read).ok());
  int64_t free = 0;
  Status measured = file.freeSpace(&free);
  EXPECT_TRUE(measured.ok()) << measured.message();
  EXPECT_GT(free, 0);
}

// One spelling for every use of a name: bytes that are valid UTF-8 are
// the name Linux gives them, other bytes are read in the code page; a file
// at the code page's reading of a UTF-8 name (where repack 1.1 looked) is
// still found, with a warning to rename it.
TEST(WindowsNames, OneSpellingForEveryUse) {
  if (GetACP() != 1252) GTEST_SKIP() << "needs code page 1252";
  fixture::ScratchDir dir;
  const std::string island = "map/\xC3\x8Ele.txt";  // Île in UTF-8; ÃŽle read in 1252
  const std::string deja = "map/d\xE9j\xE0.txt";    // déjà in 1252, no UTF-8
  writeFile(kArchive,
            fixture::archive({{"map/", {{"\xC3\x8Ele.txt", 0, 3}, {"d\xE9j\xE0.txt", 1, 3}}}},
                             "one" + std::string(13, '\0') + "two" + std::string(13, '\0')));
  const std::string islandText = island, dejaText = "map/d\xC3\xA9j\xC3\xA0.txt";
  CapturedRun list = captured("unpack", [](Console& console) {
    Selection all;
    listArchive(kArchive, all, console);
  });
  EXPECT_THAT(list.out, HasSubstr(islandText + "\t3\t"));
  EXPECT_THAT(list.out, HasSubstr(dejaText + "\t3\t"));

  CapturedRun run = runExtraction("out");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("extracting out/" + islandText + "\n"));
  EXPECT_THAT(run.out, HasSubstr("extracting out/" + dejaText + "\n"));
  EXPECT_EQ(fixture::readFile(fs::path(L"out\\map\\\u00cele.txt")), "one");
  EXPECT_EQ(fixture::readFile(fs::path(L"out\\map\\d\u00e9j\u00e0.txt")), "two");

  writeFile(fs::path(L"gameFiles\\map\\\u00cele.txt"), "new");
  run = runPatch();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.err, HasSubstr("1 added (3 bytes)"));
  EXPECT_EQ(run.err.find("rename"), std::string::npos) << run.err;

  // Where repack 1.1 looked for it: ÃŽle.txt.
  fs::remove_all("gameFiles");
  writeFile(fs::path(L"gameFiles\\map\\\u00c3\u017dle.txt"), "old");
  run = runPatch();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.err, HasSubstr("1 added (3 bytes)"));
  EXPECT_THAT(run.err,
              HasSubstr("repack: warning: gameFiles/map/\xC3\x83\xC5\xBDle.txt: found at the name "
                        "repack 1.1 read the entry " +
                        islandText + " as (in the system code page); rename it to gameFiles/" +
                        islandText + "\n"));
  EXPECT_EQ(dataOf(kArchive, island), "old");
}

// Extraction into a folder past MAX_PATH, names past it too.
TEST(WindowsPaths, ExtractsPastMaxPath) {
  fixture::ScratchDir dir;
  const std::string name = std::string(200, 'd') + "/" + std::string(120, 'f');
  writeFile(kArchive,
            fixture::archive({{std::string(200, 'd') + "/", {{std::string(120, 'f'), 0, 3}}}},
                             "abc" + std::string(13, '\0')));
  std::string deep = "out";
  while (deep.size() < 200) deep += "/" + std::string(40, 'p');
  CapturedRun run = runExtraction(deep);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.err, HasSubstr("1 extracted"));
}

// An output folder typed with a trailing space is made without it, as
// Windows makes it, and every entry goes into it.
TEST(WindowsPaths, OutputFolderEndingInASpace) {
  fixture::ScratchDir dir;
  writeFile(kArchive, fixture::threeEntries());
  CapturedRun run = runExtraction("out2 ");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(fixture::readFile("out2/d/a"), "AAA");
  EXPECT_EQ(fixture::readFile("out2/d/c"), "CCC");
}
#endif

// Text/A.txt and text/a.txt are one file on Windows, and a//b.txt and
// a/b.txt one everywhere: extraction keeps the first with a warning that
// says why, and a run and the listing say that one file feeds both.
TEST(OneFileTwoEntries, IsToldAsSuch) {
#ifdef _WIN32
  const bool caseAside = true;
#else
  const bool caseAside = false;
#endif
  const struct {
    const char* what;
    std::string dirA, dirB;  // folders of the two entries, both with the file "a.txt"
    bool oneFile;
    const char* why;
  } cases[] = {
      {"names that differ in case", "Text/", "text/", caseAside,
       "names that differ only in case are one file on Windows"},
      {"two spellings of one path", "text/", "text//", true, "both spell the path of one file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fixture::ScratchDir dir;
    writeFile(kArchive,
              fixture::archive({{c.dirA, {{"a.txt", 0, 3}}}, {c.dirB, {{"a.txt", 1, 3}}}},
                               "one" + std::string(13, '\0') + "two" + std::string(13, '\0')));
    const std::string a = c.dirA + "a.txt", b = c.dirB + "a.txt";
    CapturedRun run = runExtraction("out");
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string earlier = "unpack: warning: out/" + b + ": an earlier entry, " + a +
                                ", has the same path here (" + c.why +
                                ") and different data; the first one is kept\n";
    EXPECT_EQ(run.err.find(earlier) != std::string::npos, c.oneFile) << run.err;
    EXPECT_EQ(fixture::readFile("out/" + a), "one");

    writeFile("gameFiles/" + b, "new");
    CapturedRun list = captured("unpack", [](Console& console) {
      Selection all;
      listArchive(kArchive, all, console);
    });
    EXPECT_EQ(list.out.find(b + "\t3\t") != std::string::npos &&
                  list.out.find("\treplaced (its file feeds " + a + " too)\t") != std::string::npos,
              c.oneFile)
        << list.out;
    run = runPatch();
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string feeds = "repack: warning: gameFiles/" + b + " feeds two entries, " + a +
                              " and " + b + ": " + c.why + "\n";
    EXPECT_EQ(run.err.find(feeds) != std::string::npos, c.oneFile) << run.err;
  }
}

}  // namespace
