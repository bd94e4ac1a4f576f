// The decision for one entry, called directly: what a run would do with
// the file at its path under gameFiles/, as repack and unpack --list take it.
#include "archive/entry_decision.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "archive/archive.h"
#include "tests/fault.h"
#include "tests/fixture.h"

namespace fs = std::filesystem;

namespace {

using Action = EntryDecision::Action;
using ::testing::HasSubstr;

// Packed entries and rows of cases[] stand in the same order, since the loop pairs them by index.
// A new entry needs a row at the same place, and the nameOf check stops the test where the two
// drift apart.
TEST(DecideEntry, WhatARunWouldDoWithEachFile) {
  fixture::ScratchDir dir;
  fixture::writeFile("00000000.cfsi", fixture::packed({{"same.txt", "alpha"},
                                                       {"other.txt", "bravo"},
                                                       {"empty.txt", "gamma"},
                                                       {"none.txt", "delta"},
                                                       {"folder", "echo!"},
                                                       {"../outside", "fox"}}));
  fixture::writeFile("gameFiles/same.txt", "alpha");
  // 13 bytes against the 5 of "bravo", so the two differ in length as well as in content; the
  // stamp check below expects this 13.
  fixture::writeFile("gameFiles/other.txt", "BRAVO, longer");
  fixture::writeFile("gameFiles/empty.txt", "");
  fs::create_directories("gameFiles/folder");
  // Lies beside gameFiles/, just where gameFiles/../outside would lead, with the very bytes packed
  // for that entry. A lookup through the name would therefore find a file, and found would not be
  // false.
  fixture::writeFile("outside", "fox");
  const struct {
    const char* name;
    Action action;
    bool found;        // repack announces it
    Severity told;     // for Blocked: how repack tells it
    const char* says;  // in the message, for Blocked
  } cases[] = {
      {"same.txt", Action::Unchanged, true, Severity::Warning, ""},
      {"other.txt", Action::Replace, true, Severity::Warning, ""},
      {"empty.txt", Action::None, true, Severity::Warning, ""},  // an empty file leaves the entry
      {"none.txt", Action::None, false, Severity::Warning, ""},
      {"folder", Action::Blocked, true, Severity::Warning, "gameFiles/folder: not a regular file"},
      {"../outside", Action::Blocked, false, Severity::Warning, "../outside"},  // never looked up
  };
  Archive archive(faults::fileSystem());
  ASSERT_TRUE(fixture::openAndLoad(archive, "00000000.cfsi", File::Access::Read).ok());
  int64_t length = 0;
  ASSERT_TRUE(archive.length(&length).ok());
  // Fatal, as the loop uses one index for both lists.
  ASSERT_EQ(archive.entries().size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const IndexEntry& entry = archive.entries()[i];
    ASSERT_EQ(archive.nameOf(entry), c.name);
    std::string sourcePath;
    // Each row gets its own scan and an empty sourcePath, so no result can rest on an earlier row.
    ReplacementScan scan(faults::fileSystem());
    EntryDecision d = decideEntry(scan, archive, entry, c.name, length, &sourcePath);
    EXPECT_EQ(d.action, c.action) << c.name;
    EXPECT_EQ(d.found, c.found) << c.name;
    // The severity and the text are compared for Blocked rows alone; in the other rows, told and
    // says only fill the struct.
    if (c.action == Action::Blocked) {
      EXPECT_FALSE(d.why.ok()) << c.name;
      EXPECT_EQ(d.severity, c.told) << c.name;
      EXPECT_THAT(d.why.message(), HasSubstr(c.says)) << c.name;
    }
    if (c.action == Action::Replace) {
      EXPECT_EQ(sourcePath, std::string("gameFiles/") + c.name);
      EXPECT_EQ(d.replacement.path, sourcePath) << "the copy reads the file found";
      EXPECT_TRUE(d.replacement.file.isOpen()) << "the file found stays open for its copy";
      EXPECT_EQ(d.replacement.stamp.size, 13) << "the stamp measures the file found";
    }
  }
}

#ifndef _WIN32
// A path that leads back to the archive is an error, not a replacement:
// copying the archive into itself would never end.
TEST(DecideEntry, TheArchiveItselfIsRefused) {
  fixture::ScratchDir dir;
  fixture::writeFile("00000000.cfsi", fixture::packed({{"a.txt", "alpha"}}));
  fs::create_directories("gameFiles");
  // A relative link target is resolved from the folder holding the link, so ../ climbs out of
  // gameFiles to the archive written above.
  fs::create_symlink("../00000000.cfsi", "gameFiles/a.txt");
  Archive archive(faults::fileSystem());
  ASSERT_TRUE(fixture::openAndLoad(archive, "00000000.cfsi", File::Access::Read).ok());
  int64_t length = 0;
  ASSERT_TRUE(archive.length(&length).ok());
  std::string sourcePath;
  ReplacementScan scan(faults::fileSystem());
  EntryDecision d = decideEntry(scan, archive, archive.entries()[0], "a.txt", length, &sourcePath);
  EXPECT_EQ(d.action, Action::Blocked);
  // An Error here, where the blocked rows of the test above are told as Warnings: the same action
  // comes with either severity, so both must be checked.
  EXPECT_EQ(d.severity, Severity::Error);
  EXPECT_THAT(d.why.message(), HasSubstr("it is the archive 00000000.cfsi itself"));
}
#endif

}  // namespace
