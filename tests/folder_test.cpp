// The file layer's lookups and folders: what counts as absent, and writing
// inside a folder without ever leaving it.
#include <gtest/gtest.h>

#include <filesystem>

#include "archive/fault.h"
#include "archive/file.h"
#include "archive/names.h"
#include "tests/fixture.h"

using fixture::readFile;
using fixture::ScratchDir;
using fixture::writeFile;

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
    Lookup want;
  } cases[] = {
      {"d/file", Lookup::Found},
      {"d/folder", Lookup::Found},          // announced, then refused as not regular
      {"d/missing", Lookup::Absent},
      {"missing/file", Lookup::Absent},     // ENOENT on the way
      {"d/file/below", Lookup::Absent},     // ENOTDIR: a file where a folder would be
      {"../d/file", Lookup::UnsafeName},    // never looked up
#ifndef _WIN32
      {"d/dangling", Lookup::DanglingLink},
      {"d/loop", Lookup::Failed},
      {"d/" + std::string(300, 'n'), Lookup::Failed},  // longer than a name may be
#endif
  };
#ifndef _WIN32
  fs::create_symlink("nowhere", "gameFiles/d/dangling");
  fs::create_symlink("loop", "gameFiles/d/loop");
#endif
  for (const auto& c : cases) {
    std::string path;
    Status status;
    EXPECT_EQ(findReplacement(c.name, &path, &status), c.want) << c.name;
    EXPECT_EQ(path, "gameFiles/" + c.name);
    if (c.want == Lookup::Failed) {
      EXPECT_NE(status.message.find("cannot look it up: "), std::string::npos) << status.message;
    }
  }
}

TEST(Folder, RenameNeverReplaces) {
  ScratchDir dir;
  Folder f;
  ASSERT_TRUE(f.openOrCreate("out").ok);
  writeFile("out/a", "new");
  writeFile("out/b", "old");
  bool exists = false;
  Status s = f.renameNoReplace("a", "b", &exists);
  EXPECT_FALSE(s.ok);
  EXPECT_TRUE(exists);
  EXPECT_EQ(readFile("out/a"), "new");
  EXPECT_EQ(readFile("out/b"), "old");
#ifndef _WIN32
  // Not even a dangling link is replaced or followed.
  fs::create_symlink("../elsewhere", "out/c");
  EXPECT_FALSE(f.renameNoReplace("a", "c", &exists).ok);
  EXPECT_TRUE(exists);
  EXPECT_FALSE(fs::exists("elsewhere"));
  EXPECT_TRUE(fs::is_symlink("out/c"));
#endif
  ASSERT_TRUE(f.renameNoReplace("a", "d", &exists).ok);
  EXPECT_FALSE(exists);
  EXPECT_EQ(readFile("out/d"), "new");
  EXPECT_FALSE(fs::exists("out/a"));

  // A failed rename through the fault seam leaves both names as they were.
  faults::reset();
  faults::arm(FileOp::Rename, 1);
  EXPECT_FALSE(f.renameNoReplace("d", "e", &exists).ok);
  faults::reset();
  EXPECT_TRUE(fs::exists("out/d"));
  EXPECT_FALSE(fs::exists("out/e"));
}

TEST(Folder, ChildrenAreCreatedAndFilesTakeNoLink) {
  ScratchDir dir;
  Folder root;
  ASSERT_TRUE(root.openOrCreate("out/deep").ok);  // parents too
  Folder child;
  ASSERT_TRUE(root.openChild("sub", &child).ok);
  EXPECT_EQ(child.path(), "out/deep/sub");
  EXPECT_TRUE(fs::is_directory("out/deep/sub"));
  ASSERT_TRUE(root.openChild("sub", &child).ok);  // there already: fine

  File file;
  bool exists = false;
  ASSERT_TRUE(child.createFile("f", &file, &exists).ok);
  ASSERT_TRUE(file.writeAt(0, "abc", 3).ok);
  file.close();
  EXPECT_EQ(readFile("out/deep/sub/f"), "abc");
  EXPECT_FALSE(child.createFile("f", &file, &exists).ok);
  EXPECT_TRUE(exists);
  EXPECT_EQ(readFile("out/deep/sub/f"), "abc");

  writeFile("out/deep/plain", "");
  Status s = root.openChild("plain", &child);
  EXPECT_FALSE(s.ok);
  EXPECT_NE(s.message.find("a file is in the way"), std::string::npos) << s.message;
#ifndef _WIN32
  fs::create_directory("elsewhere");
  fs::create_directory_symlink("../../elsewhere", "out/deep/link");
  s = root.openChild("link", &child);
  EXPECT_FALSE(s.ok);
  EXPECT_NE(s.message.find("it is a symbolic link, which is never followed"), std::string::npos)
      << s.message;
  fs::create_symlink("../../elsewhere/g", "out/deep/g");
  EXPECT_FALSE(root.createFile("g", &file, &exists).ok);  // not created through the link
  EXPECT_TRUE(exists);
  EXPECT_FALSE(fs::exists("elsewhere/g"));
  ASSERT_TRUE(root.contains("g", &exists).ok);
  EXPECT_TRUE(exists);  // a dangling link is something
#endif
}

}  // namespace
