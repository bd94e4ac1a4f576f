// The file layer's lookups and folders: what counts as absent, and writing
// inside a folder without ever leaving it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#ifdef _WIN32
#include <windows.h>
#endif

#include "archive/blocks.h"
#include "archive/file.h"
#include "archive/folder.h"
#include "archive/names.h"
#include "archive/paths.h"
#include "archive/scan.h"
#include "tests/fault.h"
#include "tests/fixture.h"

using fixture::readFile;
using fixture::ScratchDir;
using fixture::writeFile;
using ::testing::HasSubstr;

namespace fs = std::filesystem;

namespace {

// Regression: every lookup failure was taken as "not there", so a
// replacement behind a loop of links or a name too long vanished silently.
TEST(FindReplacement, OnlyMissingIsAbsent) {
  ScratchDir dir;
  writeFile("gameFiles/d/file", "x");
  fs::create_directories("gameFiles/d/folder");
  const struct {
    std::string name;
    PathKind want;
    bool fails = false;  // the lookup itself fails
  } cases[] = {
      {"d/file", PathKind::Present},
      {"d/folder", PathKind::Present},  // announced, then refused as not regular
      {"d/missing", PathKind::Absent},
      {"missing/file", PathKind::Absent},   // ENOENT on the way
      {"d/file/below", PathKind::Absent},   // ENOTDIR: a file where a folder would be
      {"../d/file", PathKind::UnsafeName},  // never looked up
#ifndef _WIN32
      {"d/dangling", PathKind::DanglingLink},
      {"d/loop", PathKind::Present, true},
      {"d/" + std::string(300, 'n'), PathKind::Unnameable, true},  // longer than a name may be
#else
      {"d/bell\x07", PathKind::Unnameable, true},  // no Windows name holds a control byte
#endif
  };
#ifndef _WIN32
  fs::create_symlink("nowhere", "gameFiles/d/dangling");
  fs::create_symlink("loop", "gameFiles/d/loop");
#endif
  for (const auto& c : cases) {
    std::string path;
    PathKind found = PathKind::Absent;
    Status status = findReplacement(faults::fileSystem(), c.name, &path, &found);
    EXPECT_EQ(status.ok(), !c.fails) << c.name << ": " << status.message();
    // A failed lookup tells nothing of what is there, but a name no file
    // can have.
    if (!c.fails || c.want == PathKind::Unnameable) {
      EXPECT_EQ(found, c.want) << c.name;
    }
    EXPECT_EQ(path, "gameFiles/" + c.name);
    if (c.fails && c.want != PathKind::Unnameable) {
      EXPECT_THAT(status.message(), HasSubstr("cannot look it up: ")) << c.name;
    }
  }
}

TEST(Folder, RenameNeverReplaces) {
  ScratchDir dir;
  Folder f;
  ASSERT_TRUE(f.openOrCreate(faults::fileSystem(), "out").ok());
  writeFile("out/a", "new");
  writeFile("out/b", "old");
  EXPECT_EQ(f.renameNoReplace("a", "b").code(), Status::Code::AlreadyExists);
  EXPECT_EQ(readFile("out/a"), "new");
  EXPECT_EQ(readFile("out/b"), "old");
#ifndef _WIN32
  // Not even a dangling link is replaced or followed.
  fs::create_symlink("../elsewhere", "out/c");
  EXPECT_EQ(f.renameNoReplace("a", "c").code(), Status::Code::AlreadyExists);
  EXPECT_FALSE(fs::exists("elsewhere"));
  EXPECT_TRUE(fs::is_symlink("out/c"));
#endif
  ASSERT_TRUE(f.renameNoReplace("a", "d").ok());
  EXPECT_EQ(readFile("out/d"), "new");
  EXPECT_FALSE(fs::exists("out/a"));

  // A failed rename through the tests' file system leaves both names as they were.
  faults::reset();
  faults::arm(FileOp::Rename, 1);
  EXPECT_FALSE(f.renameNoReplace("d", "e").ok());
  faults::reset();
  EXPECT_TRUE(fs::exists("out/d"));
  EXPECT_FALSE(fs::exists("out/e"));
}

TEST(Folder, ChildrenAreCreatedAndFilesTakeNoLink) {
  ScratchDir dir;
  Folder root;
  ASSERT_TRUE(root.openOrCreate(faults::fileSystem(), "out/deep").ok());  // parents too
  Folder child;
  ASSERT_TRUE(root.openChild("sub", "shown/sub", &child).ok());
  EXPECT_EQ(child.name(), "shown/sub");
  EXPECT_TRUE(fs::is_directory("out/deep/sub"));
  ASSERT_TRUE(root.openChild("sub", "shown/sub", &child).ok());  // there already: fine

  File file;
  ASSERT_TRUE(child.createFile("f", &file).ok());
  EXPECT_EQ(file.name(), "shown/sub/f");
  ASSERT_TRUE(file.writeAt(0, "abc", 3).ok());
  file.close();
  EXPECT_EQ(readFile("out/deep/sub/f"), "abc");
  EXPECT_EQ(child.createFile("f", &file).code(), Status::Code::AlreadyExists);
  EXPECT_EQ(readFile("out/deep/sub/f"), "abc");

  writeFile("out/deep/plain", "");
  Status s = root.openChild("plain", "out/deep/plain", &child);
  EXPECT_THAT(s.message(), HasSubstr("cannot use the folder out/deep/plain: a file is in the way"));
#ifndef _WIN32
  fs::create_directory("elsewhere");
  fs::create_directory_symlink("../../elsewhere", "out/deep/link");
  s = root.openChild("link", "out/deep/link", &child);
  EXPECT_THAT(s.message(), HasSubstr("it is a symbolic link, which is never followed"));
  fs::create_symlink("../../elsewhere/g", "out/deep/g");
  // Not created through the link.
  EXPECT_EQ(root.createFile("g", &file).code(), Status::Code::AlreadyExists);
  EXPECT_FALSE(fs::exists("elsewhere/g"));
  bool exists = false;
  ASSERT_TRUE(root.contains("g", &exists).ok());
  EXPECT_TRUE(exists);  // a dangling link is something
#endif
}

// What an open file says of its names: how many it has, counted again at
// each call, and its own name as its folder holds it, whichever name it
// was opened by.
TEST(File, NamesOfAnOpenFile) {
  ScratchDir dir;
  writeFile("00000000.cfsi", "x");
  fs::create_directory("elsewhere");
  File file;
  ASSERT_TRUE(file.openForUpdate(faults::fileSystem(), "00000000.cfsi", File::Access::Read).ok());
  uint64_t links = 0;
  ASSERT_TRUE(file.linkCount(&links).ok());
  EXPECT_EQ(links, 1u);
  std::error_code linked;
  fs::create_hard_link("00000000.cfsi", "elsewhere/copy.cfsi", linked);
  if (linked) GTEST_SKIP() << "no hard link can be made here: " << linked.message();
  ASSERT_TRUE(file.linkCount(&links).ok());
  EXPECT_EQ(links, 2u);
  File byOtherName;
  ASSERT_TRUE(
      byOtherName.openForUpdate(faults::fileSystem(), "elsewhere/copy.cfsi", File::Access::Read)
          .ok());
  ASSERT_TRUE(byOtherName.linkCount(&links).ok());
  EXPECT_EQ(links, 2u);
  byOtherName.close();
#ifndef _WIN32
  fs::create_symlink("../00000000.cfsi", "elsewhere/link.cfsi");
#endif

  const struct {
    const char* openedBy;
    const char* name;
  } cases[] = {
      {"00000000.cfsi", "00000000.cfsi"},
      {"elsewhere/../00000000.cfsi", "00000000.cfsi"},
      {"elsewhere/copy.cfsi", "copy.cfsi"},  // a hard link is a name of its own
#ifdef _WIN32
      {"00000000.cfsi.", "00000000.cfsi"},
      {"00000000.cfsi ", "00000000.cfsi"},
      {"elsewhere\\..\\00000000.CFSI", "00000000.cfsi"},
#else
      {"elsewhere/link.cfsi", "00000000.cfsi"},  // the file the link names
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.openedBy);
    File opened;
    ASSERT_TRUE(opened.openForUpdate(faults::fileSystem(), c.openedBy, File::Access::Read).ok());
    std::string name;
    Status s = opened.finalName(&name);
    EXPECT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(name, c.name);
  }
}

// The journal's path keeps the folder as it was typed and takes the
// archive's own name.
TEST(File, JournalBesideTheArchivesOwnName) {
  const struct {
    const char* path;
    const char* finalName;
    const char* journal;
  } cases[] = {
      {"00000000.cfsi", "00000000.cfsi", "00000000.cfsi.journal"},
      {"game/00000000.cfsi.", "00000000.cfsi", "game/00000000.cfsi.journal"},
      {"/games/x/../data/link.cfsi", "00000000.cfsi", "/games/x/../data/00000000.cfsi.journal"},
#ifdef _WIN32
      {"game\\0000~2UK.CFS", "00000000.cfsi", "game\\00000000.cfsi.journal"},
      {"D:00000000.CFSI", "00000000.cfsi", "D:00000000.cfsi.journal"},
      {"D:\\00000000.cfsi ", "00000000.cfsi", "D:\\00000000.cfsi.journal"},
#else
      // One name each, in no folder.
      {"game\\00000000.cfsi", "game\\00000000.cfsi", "game\\00000000.cfsi.journal"},
      {"D:00000000.cfsi", "D:00000000.cfsi", "D:00000000.cfsi.journal"},
#endif
  };
  for (const auto& c : cases) {
    EXPECT_EQ(journalPathFor(c.path, c.finalName), c.journal) << c.path;
  }
}

}  // namespace

// Copies and compares read into these: a buffer that starts inside a page
// makes every read of page-cache data several times dearer in the kernel.
TEST(BlockBuffer, StartsOnAPageBoundaryAsItGrows) {
  BlockBuffer buffer;
  for (size_t size : {size_t{1}, size_t{4096}, size_t{1} << 20, (size_t{1} << 20) + 15}) {
    buffer.reserve(size);
    ASSERT_GE(buffer.size(), size);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.data()) % 4096, 0u) << size;
    buffer.data()[size - 1] = 1;  // the whole size is there (the sanitizers check)
  }
  const uint8_t* before = buffer.data();
  buffer.reserve(16);
  EXPECT_EQ(buffer.data(), before) << "a smaller need keeps the buffer";
}

#ifdef _WIN32
// A program that holds a new file for a moment (a virus scanner, an indexer)
// makes a rename fail with a sharing violation: the rename waits for it, up
// to about a second, and fails after that.
TEST(Folder, RenameWaitsForAMomentaryHolder) {
  ScratchDir dir;
  for (const int heldMs : {300, 1600}) {
    writeFile("held", "x");
    HANDLE h = CreateFileW(L"held", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::thread holder([h, heldMs] {
      Sleep(static_cast<DWORD>(heldMs));
      CloseHandle(h);
    });
    Status s = faults::fileSystem().rename("held", "moved");
    holder.join();
    if (heldMs < 1000) {
      EXPECT_TRUE(s.ok()) << s.message();
      EXPECT_TRUE(fs::exists("moved"));
    } else {
      EXPECT_FALSE(s.ok());
      EXPECT_THAT(s.message(), HasSubstr("held: cannot rename it to moved"));
      EXPECT_TRUE(fs::exists("held"));
    }
    fs::remove("held");
    fs::remove("moved");
  }
}
#endif
