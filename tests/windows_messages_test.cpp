// What a player on Windows reads when another program holds a file the run
// needs, and the system's own words in those messages: English, whatever
// the user's language (tests/french_locale.sh runs the FrenchSystem cases
// in a French one).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include <string>
#include <system_error>

#include "archive/file_platform.h"
#include "archive/file_win32.h"
#include "tests/captured_run.h"
#include "tests/fixture.h"

using fixture::writeFile;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The system's text for err in language, as FormatMessageW gives it.
std::string systemText(DWORD err, DWORD language) {
  wchar_t* wide = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, err, language, reinterpret_cast<wchar_t*>(&wide), 0, nullptr);
  std::string text;
  for (DWORD i = 0; i < n; ++i) text += static_cast<char>(wide[i] < 0x80 ? wide[i] : '?');
  if (wide) LocalFree(wide);
  return text.substr(0, text.find_first_of(".\r\n"));
}

// Regression: an error of the standard library's file calls was in the
// user's language (libstdc++ asks FormatMessage in it).
TEST(FrenchSystem, ErrorsAreInEnglish) {
  const std::string french = systemText(ERROR_SHARING_VIOLATION, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT));
  const std::string english =
      systemText(ERROR_SHARING_VIOLATION, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  if (french == english) GTEST_SKIP() << "the system speaks English here";
  const std::error_code ec(ERROR_SHARING_VIOLATION, std::system_category());
  for (const std::string& said :
       {reasonOf(ec), systemReason(ERROR_SHARING_VIOLATION),
        windowsError("a", ERROR_SHARING_VIOLATION).message()}) {
    EXPECT_THAT(said, HasSubstr(english));
    EXPECT_THAT(said, Not(HasSubstr(french)));
  }
}

class HeldFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(kArchive, fixture::archive({{"D/", {{"F", 0, 1}}}}, std::string(16, 'x')));
    writeFile("gameFiles/D/F", "new");
  }
  // Opens path as another program would, sharing only share with others.
  void hold(const char* path, DWORD rights, DWORD share) {
    held_ = CreateFileA(path, rights, share, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held_, INVALID_HANDLE_VALUE) << path;
  }
  void TearDown() override {
    if (held_ != INVALID_HANDLE_VALUE) CloseHandle(held_);
  }

  fixture::ScratchDir dir_;
  HANDLE held_ = INVALID_HANDLE_VALUE;
};

// Regression: a replacement that an editor kept open without sharing it
// was refused with the system's bare "Sharing violation".
TEST_F(HeldFileTest, ReplacementOpenInAnEditor) {
  hold("gameFiles/D/F", GENERIC_READ | GENERIC_WRITE, 0);
  CapturedRun run = runRepack();
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("repack: error: gameFiles/D/F: cannot open: another program has "
                                 "it open (an editor, a viewer or the game): close it, then run "
                                 "this again; the entry is left unchanged"));
}

// Regression: a journal that another program had open for reading only
// was refused with "make the journal writable".
TEST_F(HeldFileTest, JournalOpenInAnotherProgram) {
  ASSERT_EQ(runRepack().status, 0);  // the journal is begun
  writeFile("gameFiles/D/F", "newer");
  hold(kJournal.c_str(), GENERIC_READ, FILE_SHARE_READ);
  CapturedRun run = runRepack();
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("repack: error: " + kJournal +
                                 ": cannot open: another program has it open (an editor, a "
                                 "viewer or the game): close it, then run this again; a run the "
                                 "journal does not record could never be undone or restored"));
  EXPECT_THAT(run.err, Not(HasSubstr("writable")));
}

}  // namespace
#endif
