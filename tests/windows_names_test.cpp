// Names as the platform reads them. Two names of one file (case aside on
// Windows, or two spellings of one path) are told as such. In a
// double-byte code page (Windows with code page 932, as a Japanese system
// runs) a second byte 0x5C is part of its character, never a separator,
// for extraction, listing, lookup and every check: under Wine those run
// once more with LANG=ja_JP.UTF-8 (code page 932), and skip elsewhere.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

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

using Told = UnpackRun::Told;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The lines of a listing, in order.
std::vector<UnpackOutcome> listedOf(const CapturedRun& run) {
  std::vector<UnpackOutcome> lines;
  for (const UnpackOutcome& o : run.unpack.outcomes) {
    if (o.event == UnpackEvent::Listed) lines.push_back(o);
  }
  return lines;
}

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

  CapturedRun list = runList();
  EXPECT_EQ(list.status, 0) << list.err;
  const std::vector<UnpackOutcome> listed = listedOf(list);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].subject, "\xE8\xA1\xA8\xE7\xA4\xBA/\xE3\x82\xBD\xE3\x83\x95\xE3\x83\x88.txt");
  EXPECT_EQ(listed[0].size, 4);

  // Edited under gameFiles/ by the name it was extracted as.
  writeFile(fs::path("gameFiles") / show / soft, "edited");
  run = runRepack();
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
  EXPECT_TRUE(
      file.openForUpdate(faults::fileSystem(), "gameFiles/text/a.txt", File::Access::Read).ok());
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
  CapturedRun list = runList();
  EXPECT_EQ(list.status, 0) << list.err;
  const std::vector<UnpackOutcome> listed = listedOf(list);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].subject, islandText);
  EXPECT_EQ(listed[1].subject, dejaText);
  for (const UnpackOutcome& entry : listed) EXPECT_EQ(entry.size, 3) << entry.subject;

  CapturedRun run = runExtraction("out");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.unpack.subjectsOf(UnpackEvent::Extracted),
              ElementsAre("out/" + islandText, "out/" + dejaText));
  EXPECT_EQ(fixture::readFile(fs::path(L"out\\map\\\u00cele.txt")), "one");
  EXPECT_EQ(fixture::readFile(fs::path(L"out\\map\\d\u00e9j\u00e0.txt")), "two");

  writeFile(fs::path(L"gameFiles\\map\\\u00cele.txt"), "new");
  run = runRepack();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.err, HasSubstr("1 added (3 bytes)"));
  EXPECT_EQ(run.err.find("rename"), std::string::npos) << run.err;

  // Where repack 1.1 looked for it: ÃŽle.txt.
  fs::remove_all("gameFiles");
  writeFile(fs::path(L"gameFiles\\map\\\u00c3\u017dle.txt"), "old");
  run = runRepack();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.err, HasSubstr("1 added (3 bytes)"));
  EXPECT_THAT(run.err,
              HasSubstr("repack: warning: gameFiles/map/\xC3\x83\xC5\xBDle.txt: found at the name "
                        "repack 1.1 read the entry " +
                        islandText + " as (in the system code page); rename it to gameFiles/" +
                        islandText + "\n"));
  EXPECT_EQ(dataOf(kArchive, island), "old");
}

// Names that hold a character Windows forbids: no file can have them, so
// an extraction skips them with a warning (as a run does), and is no
// failure for them.
TEST(WindowsNames, NamesWithForbiddenCharactersAreSkipped) {
  fixture::ScratchDir dir;
  writeFile(kArchive,
            fixture::archive({{"d/", {{"a?b.txt", 0, 3}, {"c\x01.txt", 1, 3}, {"ok.txt", 2, 3}}}},
                             "one" + std::string(13, '\0') + "two" + std::string(13, '\0') +
                                 "new" + std::string(13, '\0')));
  CapturedRun run = runExtraction("out");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.unpack.extraction.counts.skipped, 2);
  EXPECT_EQ(run.unpack.extraction.counts.extracted, 1);
  EXPECT_EQ(run.unpack.extraction.counts.failed, 0);
  EXPECT_THAT(run.err, HasSubstr("skipped the entry \"d/a?b.txt\": it holds the character ?, "
                                 "which Windows forbids in names, so no file can have its name "
                                 "here"));
  EXPECT_EQ(fixture::readFile("out/d/ok.txt"), "new");
  // repack would skip them too, with files for them or without.
  fs::create_directories("gameFiles/d");
  writeFile("gameFiles/d/ok.txt", "NEW");
  CapturedRun list = runList();
  EXPECT_EQ(list.status, 0) << list.err;
  const std::vector<UnpackOutcome> listed = listedOf(list);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].action, EntryDecision::Action::Blocked);
  EXPECT_EQ(listed[1].action, EntryDecision::Action::Blocked);
  EXPECT_EQ(listed[2].action, EntryDecision::Action::Replace);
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
  EXPECT_EQ(run.unpack.extraction.counts, (ExtractionCounts{.extracted = 1}));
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

// The full path of a relative one as the system takes it past MAX_PATH,
// where it cleans up nothing: backslashes only, none at its end.
std::wstring prefixedPath(const std::string& relative) {
  std::wstring full = (fs::current_path() / fs::u8path(relative)).make_preferred().wstring();
  while (full.back() == L'\\') full.pop_back();
  return L"\\\\?\\" + full;
}

// The journals in folder (a relative path), those set aside too, as the
// folder spells their names.
std::vector<std::string> journalsIn(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW((prefixedPath(folder) + L"\\*").c_str(), &found);
  EXPECT_NE(h, INVALID_HANDLE_VALUE) << folder << ": cannot list it";
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    const std::u8string name = fs::path(found.cFileName).u8string();
    std::string text(name.begin(), name.end());
    if (text.find(".journal") != std::string::npos) names.push_back(std::move(text));
  } while (FindNextFileW(h, &found));
  FindClose(h);
  std::sort(names.begin(), names.end());
  return names;
}

// Other names by which Windows opens the archive 00000000.cfsi in folder
// (ending in a separator, or ""): "" where the system gives none.
std::string withTrailingDot(const std::string& folder) { return folder + kArchive + "."; }
std::string withTrailingSpace(const std::string& folder) { return folder + kArchive + " "; }
std::string inOtherCase(const std::string& folder) { return folder + "00000000.CFSI"; }
std::string byShortName(const std::string& folder) {
  // Asked by the full path, which the system takes past MAX_PATH only with
  // the prefix; the file's own short name is the last component.
  const std::wstring full = prefixedPath(folder + kArchive);
  std::wstring out(32768, L'\0');
  const DWORD n = GetShortPathNameW(full.c_str(), out.data(), static_cast<DWORD>(out.size()));
  if (n == 0 || n >= out.size()) return "";
  out.resize(n);
  const std::wstring name = out.substr(out.find_last_of(L'\\') + 1);
  if (CompareStringOrdinal(name.c_str(), -1, L"00000000.cfsi", -1, TRUE) == CSTR_EQUAL) return "";
  return folder + fs::path(name).string();  // an 8.3 name is ASCII
}

struct OtherName {
  const char* what;
  std::string (*spelling)(const std::string& folder);
};
void PrintTo(const OtherName& row, std::ostream* os) { *os << row.what; }

// Each other name, with the archive in the working folder and in one
// whose full path is past MAX_PATH (where Wine gives no final path).
class ArchiveByAnotherName : public ::testing::TestWithParam<std::tuple<OtherName, bool>> {};

// Every name that opens the archive finds the journal beside its own name:
// a run, --undo and --restore through any of them leave no second journal,
// and --restore gives back the archive the first run started from.
TEST_P(ArchiveByAnotherName, FindsItsOneJournal) {
  const auto& [row, deep] = GetParam();
  fixture::ScratchDir dir;
  std::string folder;
  if (deep) {
    while ((fs::current_path() / fs::u8path(folder)).wstring().size() < MAX_PATH) {
      folder += std::string(40, 'p') + "/";
    }
    fs::create_directories(fs::u8path(folder));
  }
  const std::string archive = folder + kArchive;
  const std::string original = fixture::threeEntries();
  writeFile(fs::u8path(archive), original);
  const std::string other = row.spelling(folder);
  if (other.empty()) GTEST_SKIP() << "the system gives the archive no " << row.what;
  {
    File byName, byOther;
    FileIdentity a, b;
    if (!byName.openForUpdate(faults::fileSystem(), archive, File::Access::Read).ok() ||
        !byName.identity(&a).ok() ||
        !byOther.openForUpdate(faults::fileSystem(), other, File::Access::Read).ok() ||
        !byOther.identity(&b).ok() || !(a == b)) {
      GTEST_SKIP() << "the system does not open the archive by " << other;
    }
  }
  const std::vector<std::string> oneJournal = {kJournal}, none = {};

  writeFile("gameFiles/d/a", "first");
  ASSERT_EQ(runRepack(archive).status, 0);
  writeFile("gameFiles/d/b", "bee");
  CapturedRun run = runRepack(other);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(journalsIn(folder), oneJournal);
  writeFile("gameFiles/d/c", "sea");
  run = runRepack(archive);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(journalsIn(folder), oneJournal);

  CapturedRun undo = runUndo(other);
  EXPECT_EQ(undo.status, 0) << undo.err;
  EXPECT_THAT(undo.out, HasSubstr("undone: the last run, 1 entry"));
  CapturedRun restore = runRestore(other);
  EXPECT_EQ(restore.status, 0) << restore.err;
  EXPECT_THAT(restore.out, HasSubstr("restored: 2 entries of 2 runs"));
  EXPECT_SAME_BYTES(fixture::readFile(fs::u8path(archive)), original);
  EXPECT_EQ(journalsIn(folder), none);

  // A first run through the other name makes the journal beside the
  // archive's own name, which a run through that name finds.
  run = runRepack(other);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(journalsIn(folder), oneJournal);
  restore = runRestore(archive);
  EXPECT_EQ(restore.status, 0) << restore.err;
  EXPECT_SAME_BYTES(fixture::readFile(fs::u8path(archive)), original);
  EXPECT_EQ(journalsIn(folder), none);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, ArchiveByAnotherName,
    ::testing::Combine(::testing::Values(OtherName{"trailing dot", withTrailingDot},
                                         OtherName{"trailing space", withTrailingSpace},
                                         OtherName{"other case", inOtherCase},
                                         OtherName{"8.3 short name", byShortName}),
                       ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<OtherName, bool>>& named) {
      std::string name;
      bool upper = true;
      for (const char c : std::string(std::get<0>(named.param).what)) {
        const bool alnum = std::isalnum(static_cast<unsigned char>(c)) != 0;
        if (alnum) name += upper ? static_cast<char>(std::toupper(c)) : c;
        upper = !alnum;
      }
      return name + (std::get<1>(named.param) ? "PastMaxPath" : "");
    });
#endif

// Text/A.txt and text/a.txt are one file on Windows, a/Île.txt and
// a/île.txt too (every letter has a case there, not only ASCII's), and
// a//b.txt and a/b.txt one everywhere: extraction keeps the first with a
// warning that says why, and a run and the listing say that one file feeds
// both.
TEST(OneFileTwoEntries, IsToldAsSuch) {
#ifdef _WIN32
  const bool caseAside = true;
#else
  const bool caseAside = false;
#endif
  const struct {
    const char* what;
    std::string dirA, fileA, dirB, fileB;  // the two entries' folders and files
    bool oneFile;
    const char* why;
  } cases[] = {
      {"names that differ in case", "Text/", "a.txt", "text/", "a.txt", caseAside,
       "names that differ only in case are one file on Windows"},
      {"names that differ in case beyond ASCII", "a/", "\xC3\x8Ele.txt", "a/", "\xC3\xAEle.txt",
       caseAside, "names that differ only in case are one file on Windows"},  // Île, île
      {"two spellings of one path", "text/", "a.txt", "text//", "a.txt", true,
       "both spell the path of one file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fixture::ScratchDir dir;
    const std::string data = "one" + std::string(13, '\0') + "two" + std::string(13, '\0');
    writeFile(kArchive, c.dirA == c.dirB
                            ? fixture::archive({{c.dirA, {{c.fileA, 0, 3}, {c.fileB, 1, 3}}}}, data)
                            : fixture::archive(
                                  {{c.dirA, {{c.fileA, 0, 3}}}, {c.dirB, {{c.fileB, 1, 3}}}}, data));
    const std::string a = c.dirA + c.fileA, b = c.dirB + c.fileB;
    CapturedRun run = runExtraction("out");
    EXPECT_EQ(run.status, 0) << run.err;
    // The second is kept out, told of with the first's name and why.
    const UnpackOutcome second = run.unpack.the(UnpackEvent::SamePath);
    if (c.oneFile) {
      EXPECT_THAT(run.unpack.told(UnpackEvent::SamePath),
                  ElementsAre(Told{UnpackEvent::SamePath, Severity::Warning, Status::Code::Ok,
                                   "out/" + b}));
      EXPECT_EQ(second.earlier, a);
      EXPECT_FALSE(second.sameData);
      EXPECT_EQ(whyOneFile(second.earlier, second.name), c.why);
      EXPECT_EQ(run.unpack.extraction.counts, (ExtractionCounts{.extracted = 1}));
    } else {
      EXPECT_THAT(run.unpack.told(UnpackEvent::SamePath), IsEmpty());
      EXPECT_EQ(run.unpack.extraction.counts, (ExtractionCounts{.extracted = 2}));
    }
    EXPECT_EQ(fixture::readFile(fs::u8path("out/" + a)), "one");

    writeFile(fs::u8path("gameFiles/" + b), "new");
    CapturedRun list = runList();
    const std::vector<UnpackOutcome> listed = listedOf(list);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[1].subject, b);
    EXPECT_EQ(listed[1].size, 3);
    EXPECT_EQ(listed[1].action, EntryDecision::Action::Replace);
    EXPECT_EQ(listed[1].feedsToo, c.oneFile ? a : "");
    run = runRepack();
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string feeds = "repack: warning: gameFiles/" + b + " feeds two entries, " + a +
                              " and " + b + ": " + c.why + "\n";
    EXPECT_EQ(run.err.find(feeds) != std::string::npos, c.oneFile) << run.err;
  }
}

// Regression: on Windows a file whose name differs from an entry's only in
// the case of a letter beyond ASCII (gameFiles/map/île.txt for map/Île.txt)
// fed the entry, and the same run listed it among the files no entry
// names. On Linux they are two names, as before.
TEST(OneFileTwoEntries, CaseBeyondAsciiNamesTheFile) {
  fixture::ScratchDir dir;
  writeFile(kArchive, fixture::archive({{"map/", {{"\xC3\x8Ele.txt", 0, 3}}}},  // Île
                                       "one" + std::string(13, '\0')));
  writeFile(fs::u8path("gameFiles/map/\xC3\xAEle.txt"), "new");  // île
  CapturedRepack run = runRepackKept();
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::string> unnamed;
  for (const RunOutcome& o : run.of(RunEvent::UnnamedFile)) unnamed.push_back(o.path);
#ifdef _WIN32
  EXPECT_EQ(run.report.counts.added, 1);
  EXPECT_THAT(unnamed, IsEmpty()) << run.err;
  EXPECT_EQ(dataOf(kArchive, "map/\xC3\x8Ele.txt"), "new");
#else
  EXPECT_EQ(run.report.counts.added, 0);
  EXPECT_THAT(unnamed, ElementsAre("gameFiles/map/\xC3\xAEle.txt"));
#endif
}

#ifdef _WIN32
// The names Windows reserves for devices, or rewrites (a trailing dot or
// space), in any case and with any extension, and names that only look
// like them.
TEST(WindowsNames, DevicesAndRewrittenNamesAreToldApart) {
  const struct {
    const char* name;
    bool reserved;
  } cases[] = {
      {"d/CON", true},     {"d/con.txt", true},     {"d/con .txt", true}, {"d/AUX", true},
      {"d/Nul.dat", true}, {"d/prn", true},         {"d/COM1", true},     {"d/lpt9.bin", true},
      {"d/CONIN$", true},  {"d/conout$.log", true}, {"d/name.", true},    {"d/name ", true},
      {"CON/file", true},  {"d/CONSOLE", false},    {"d/COM0", false},    {"d/com10", false},
      {"d/LPT", false},    {"d/conin", false},      {"d/a.con", false},   {"d/plain.txt", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(!nameWindowsRewrites(c.name).empty(), c.reserved) << c.name;
  }
}
#endif

}  // namespace
