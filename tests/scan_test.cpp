// The run's scan of gameFiles/: decided from one listing per folder, and
// always what a lookup of each name gives.
#include "archive/scan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "archive/file.h"
#include "archive/folder_listing.h"
#include "archive/names.h"
#include "archive/paths.h"
#include "tests/fault.h"
#include "tests/fixture.h"

using fixture::ScratchDir;
using fixture::writeFile;

namespace fs = std::filesystem;

namespace {

TEST(FolderListing, AnswersOnlyWhereItIsCertain) {
  ScratchDir dir;
  writeFile("d/a.txt", "x");
  fs::create_directories("d/sub");
#ifndef _WIN32
  fs::create_symlink("a.txt", "d/link");
#endif
  FolderListing listing;
  bool exists = false;
  ASSERT_TRUE(listing.list(faults::fileSystem(), "d", &exists).ok());
  ASSERT_TRUE(exists);
  const struct {
    std::string name;
    PathKind want;
  } cases[] = {
      {"a.txt", PathKind::Present},
      {"sub", PathKind::Present},
      {"missing", PathKind::Absent},
      {"", PathKind::Unknown},
      {".", PathKind::Unknown},
      {std::string(300, 'n'), PathKind::Unknown},  // longer than a name may be: the lookup says so
#ifndef _WIN32
      {"link", PathKind::Unknown},  // followed by the lookup, which tells a dangling one
      {"A.TXT", PathKind::Absent},  // names are bytes
#else
      {"A.TXT", PathKind::Unknown},    // the same file, by the file system's rules
      {"a.txt.", PathKind::Unknown},   // trailing dots and spaces are dropped
      {"A~1.TXT", PathKind::Unknown},  // a short name
      {"con", PathKind::Unknown},      // a device
      {"\xe9", PathKind::Unknown},     // read through the code page
#endif
  };
  for (const auto& c : cases) EXPECT_EQ(listing.answer(c.name), c.want) << c.name;

  FolderListing none;
  writeFile("file", "x");
  for (const char* path : {"missing", "file"}) {
    Status s = none.list(faults::fileSystem(), path, &exists);
    EXPECT_TRUE(s.ok()) << s.message();
    EXPECT_FALSE(exists) << path;
  }
}

// A folder of many names, some alike but for a byte: each listed name is
// there, and names of the same shapes that are not listed are not.
TEST(FolderListing, LargeFolderAnswersEveryName) {
  ScratchDir dir;
  fs::create_directories("d");
  std::vector<std::string> listed, other;
  for (int i = 0; i < 600; ++i) {
    const std::string stem = "file" + std::to_string(i);
    (i % 2 ? listed : other).push_back(stem + ".dat");
    (i % 3 ? listed : other).push_back("x" + std::to_string(i));
    (i % 5 ? other : listed).push_back(std::string(static_cast<size_t>(i % 40 + 1), 'q') + stem);
  }
  for (const std::string& name : listed) writeFile("d/" + name, "x");
  FolderListing listing;
  bool exists = false;
  ASSERT_TRUE(listing.list(faults::fileSystem(), "d", &exists).ok());
  for (const std::string& name : listed) EXPECT_EQ(listing.answer(name), PathKind::Present) << name;
  for (const std::string& name : other) EXPECT_EQ(listing.answer(name), PathKind::Absent) << name;
}

// Where a listing takes stamps (on Windows always, on Linux when asked),
// they are the file's own, as a look at its path gives them: a rerun
// compares one with the journal's.
TEST(FolderListing, ListedStampIsTheFilesOwn) {
  ScratchDir dir;
  writeFile("d/a.txt", "some bytes");
  fs::create_directories("d/sub");
#ifndef _WIN32
  fs::create_symlink("a.txt", "d/link");
#endif
  FileStamp own;
  bool regular = false;
  ASSERT_TRUE(faults::fileSystem().stampAt("d/a.txt", &own, &regular).ok());
  EXPECT_TRUE(regular);
  EXPECT_EQ(own.size, 10);
  for (bool stamps : {false, true}) {
    FolderListing listing;
    bool exists = false;
    ASSERT_TRUE(listing.list(faults::fileSystem(), "d", &exists, stamps).ok());
    EXPECT_EQ(listing.stampOf("sub"), nullptr);
    EXPECT_EQ(listing.stampOf("missing"), nullptr);
    EXPECT_EQ(listing.stampOf("link"), nullptr);  // a link is looked at by its path
#ifdef _WIN32
    const bool taken = true;
    EXPECT_EQ(listing.stampOf("A.TXT"), nullptr);  // only the name as listed
#else
    const bool taken = stamps;
#endif
    if (!taken) {
      EXPECT_EQ(listing.stampOf("a.txt"), nullptr);
      continue;
    }
    ASSERT_NE(listing.stampOf("a.txt"), nullptr) << stamps;
    EXPECT_EQ(*listing.stampOf("a.txt"), own) << stamps;
  }
}

// The scan answers from its listings: a change after a folder was listed
// is not seen (a lookup of every name would see it), which shows that no
// name it can decide is looked up.
TEST(ReplacementScan, DecidesFromOneListingPerFolder) {
  ScratchDir dir;
  writeFile("gameFiles/d/a.txt", "x");
  ReplacementScan scan(faults::fileSystem());
  std::string path;
  PathKind found = PathKind::Absent;
  ASSERT_TRUE(scan.find("d/b.txt", &path, &found).ok());
  EXPECT_EQ(found, PathKind::Absent);
  EXPECT_EQ(path, "gameFiles/d/b.txt");
  writeFile("gameFiles/d/b.txt", "x");
  fs::remove("gameFiles/d/a.txt");
  fs::create_directories("gameFiles/new");
  writeFile("gameFiles/new/c.txt", "x");
  ASSERT_TRUE(scan.find("d/a.txt", &path, &found).ok());
  EXPECT_EQ(found, PathKind::Present);
  ASSERT_TRUE(scan.find("d/b.txt", &path, &found).ok());
  EXPECT_EQ(found, PathKind::Absent);
  ASSERT_TRUE(scan.find("new/c.txt", &path, &found).ok());  // gameFiles/ held no new/
  EXPECT_EQ(found, PathKind::Absent);
}

// A run lists the whole tree first, with the stamps of its files, the
// folders of a level on several threads where there are many, and while
// it does other work (ahead): the answers and stamps come from those
// listings, at every depth, each folder's from its own.
TEST(ReplacementScan, TreeListedFirstAnswers) {
  for (const bool ahead : {false, true}) {
    SCOPED_TRACE(ahead ? "listed ahead" : "listed first");
    ScratchDir dir;
    std::vector<std::string> files = {"d/e/deep.txt"};  // folder, and its own file
    for (int i = 0; i < 40; ++i) files.push_back("f" + std::to_string(i) + "/" + std::to_string(i));
    auto folderOf = [](const std::string& file) { return file.substr(0, file.rfind('/') + 1); };
    for (const std::string& f : files) writeFile("gameFiles/" + f, "x");
    ReplacementScan scan(faults::fileSystem());
    if (ahead) {
      scan.listTreeAhead(true);
      // The first question waits for the listings.
      bool isFolder = false;
      std::vector<std::string> all;
      ASSERT_TRUE(scan.files(&all, &isFolder));
      EXPECT_EQ(all.size(), files.size());
    } else {
      scan.listTree(true);
    }
    for (const std::string& f : files) {
      writeFile("gameFiles/" + folderOf(f) + "new.txt", "x");
      fs::remove("gameFiles/" + f);
    }
    for (const std::string& f : files) {
      for (const auto& [name, want] : {std::pair{f, PathKind::Present},
                                       std::pair{folderOf(f) + "new.txt", PathKind::Absent}}) {
        std::string path;
        PathKind found = PathKind::Absent;
        ASSERT_TRUE(scan.find(name, &path, &found).ok()) << name;
        EXPECT_EQ(found, want) << name;
        // The stamp was taken with the listing: the file is gone since.
        if (found == PathKind::Present) {
          EXPECT_NE(scan.listedStamp(), nullptr) << name;
        }
      }
    }
  }
}

// Random trees under gameFiles/ (files, folders, empty ones, folders that
// may not be read or searched, links to files, to folders, to nothing and
// to themselves, names that differ by case, trailing dots and spaces,
// devices, bytes beyond ASCII), and random
// names through them, unsafe ones too: the scan and a lookup of each name
// agree on all.
TEST(ReplacementScan, AgreesWithALookupOfEveryName) {
  size_t markedAbsent = 0, answeredAbsent = 0;
  const std::vector<std::string> parts = {
      "a",  "A",  "b",        "a.txt", "A.TXT", "b.dat", "x y",   "x~1", "con",
      "a.", "t ", "\xc3\xa9", "\xe9",  "",      ".",     "b\\..", "\\",  std::string(260, 'n')};
  for (unsigned seed = 1; seed <= 60; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    ScratchDir dir;
    std::error_code ec;  // names a file system refuses are simply not made
    std::vector<fs::path> folders = {"gameFiles"};
    fs::create_directories("gameFiles");
    for (int i = 0; i < 40; ++i) {
      const fs::path at = folders[pick(folders.size())] / parts[pick(13)];
      switch (pick(6)) {
        case 0:
        case 1:
          writeFile(at, "x");
          break;
        case 2:
        case 3:
          if (fs::create_directories(at, ec)) folders.push_back(at);
          break;
        case 4:
#ifndef _WIN32
          fs::create_symlink(pick(2) ? parts[pick(13)] : at.filename().string(), at, ec);
#endif
          break;
        default:
#ifndef _WIN32
          fs::create_directory_symlink("..", at, ec);
#endif
          break;
      }
    }
#ifndef _WIN32
    // Folders that may not be read, searched, or either (no effect as root,
    // which may do anything: run as another user to see them bite).
    std::vector<fs::path> narrowed;
    for (size_t k = 1; k < folders.size(); ++k) {
      if (pick(4) != 0) continue;
      const fs::perms modes[] = {fs::perms::none, fs::perms::owner_exec,
                                 fs::perms::owner_read | fs::perms::owner_write,
                                 fs::perms::owner_write | fs::perms::owner_exec};
      fs::permissions(folders[k], modes[pick(4)], ec);
      narrowed.push_back(folders[k]);
    }
#endif
    // Every folder listed first, several at a time, as a run does, or each
    // when a name first needs it: the same answers.
    const bool wholeTree = seed % 2 == 0;
    ReplacementScan scan(faults::fileSystem());
    if (wholeTree && seed % 3 == 0) {
      scan.listTreeAhead(seed % 4 == 0);  // on a thread of its own, as a run lists it
    } else if (wholeTree) {
      scan.listTree(seed % 4 == 0);
    }
    // absent asked as the run asks it, with each entry's directory record
    // (the names of one share their first part), and without.
    ReplacementScan grouped(faults::fileSystem()), single(faults::fileSystem());
    std::string dirPart;
    uint32_t record = 0;
    auto separator = [&]() -> std::string {
#ifdef _WIN32
      return pick(3) ? "/" : "\\";
#else
      return "/";
#endif
    };
    struct Asked {
      std::string name;
      size_t dirLength;
      uint32_t record;
      bool absent;
    };
    std::vector<Asked> asked;
    for (int i = 0; i < 300; ++i) {
      if (i == 0 || pick(2) == 0) {
        ++record;
        dirPart.clear();
        for (size_t k = pick(3); k > 0; --k) dirPart += parts[pick(parts.size())] + separator();
      }
      std::string name = dirPart + parts[pick(parts.size())];
      for (size_t k = pick(2); k > 0; --k) name += separator() + parts[pick(parts.size())];
      std::string wantPath, gotPath;
      PathKind want = PathKind::Absent, got = PathKind::Absent;
      const Status expected = findReplacement(faults::fileSystem(), name, &wantPath, &want);
      const Status status = scan.find(name, &gotPath, &got);
      const std::string shown = "seed " + std::to_string(seed) + (wholeTree ? " (tree)" : "") +
                                ": " + escapeName(name, true);
      EXPECT_EQ(status.ok(), expected.ok()) << shown;
      EXPECT_EQ(status.message(), expected.message()) << shown;
      EXPECT_EQ(got, want) << shown;
      EXPECT_EQ(gotPath, wantPath) << shown;
      const bool absent = grouped.absent(name, dirPart.size(), record);
      EXPECT_EQ(absent, single.absent(name)) << shown;
      asked.push_back({name, dirPart.size(), record, absent});
      if (absent) {
        EXPECT_EQ(want, PathKind::Absent) << shown;
      }
      // A stamp from a listing is the one a look at the path gives.
      if (const FileStamp* listed = scan.listedStamp();
          listed != nullptr && got == PathKind::Present) {
        FileStamp own;
        bool regular = false;
        ASSERT_TRUE(faults::fileSystem().stampAt(gotPath, &own, &regular).ok()) << shown;
        EXPECT_TRUE(regular) << shown;
        EXPECT_EQ(*listed, own) << shown;
      }
    }
    // A large index marked on several threads from the tree's listings:
    // only names absent answers true for, with the index cut anywhere
    // between threads (the names again and again, so that there are
    // several parts).
    ReplacementScan marking(faults::fileSystem());
    marking.listTree(false);
    const size_t count = asked.size() * 20;
    std::vector<uint8_t> marks;
    const bool threads = std::thread::hardware_concurrency() >= 2;
    ASSERT_EQ(marking.markAbsent(
                  count,
                  [&](size_t i) {
                    const Asked& a = asked[i % asked.size()];
                    return IndexName{a.name, a.dirLength,
                                     a.record + 1000 * static_cast<uint32_t>(i / asked.size())};
                  },
                  &marks),
              threads)
        << "seed " << seed;
    for (size_t i = 0; threads && i < count; ++i) {
      const Asked& a = asked[i % asked.size()];
      if (marks[i]) {
        EXPECT_TRUE(a.absent) << "seed " << seed << ": " << escapeName(a.name, true);
      }
      markedAbsent += marks[i];
      answeredAbsent += a.absent;
    }
    // The files below gameFiles/ from the scan's listings, where it can
    // give them, are the ones a walk of the tree finds.
    std::vector<std::string> listed, walked;
    bool listedFolder = false, walkedFolder = false;
    const bool given = scan.files(&listed, &listedFolder);
#ifdef _WIN32
    // No folder here may not be read, and every name is text.
    EXPECT_TRUE(given) << "seed " << seed;
#endif
    if (given) {
      ASSERT_TRUE(faults::fileSystem().listFiles("gameFiles", &walked, &walkedFolder).ok());
      EXPECT_EQ(listedFolder, walkedFolder) << "seed " << seed;
      std::sort(listed.begin(), listed.end());
      std::sort(walked.begin(), walked.end());
      EXPECT_EQ(listed, walked) << "seed " << seed;
    }
#ifndef _WIN32
    for (const fs::path& folder : narrowed) fs::permissions(folder, fs::perms::owner_all, ec);
#endif
  }
  // Names whose folder the listings leave open are left to absent: a
  // file or a link in its place, and on Windows a folder spelt in another
  // case or with a backslash (a listing's folders are keyed by their names
  // as listed, with '/'). Of these trees' names absent answers true for,
  // that leaves 63% marked on Linux and 15% on Windows: the marking is
  // no stub.
  if (std::thread::hardware_concurrency() >= 2) {
    EXPECT_GT(markedAbsent * 8, answeredAbsent);
  }
}

}  // namespace
