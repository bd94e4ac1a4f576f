// Reruns: a replacement that the journal records as copied into its entry,
// and that is still that very file, is unchanged without a byte read; any
// sign of another version of it is compared byte by byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "archive/journal.h"
#include "tests/captured_run.h"
#include "tests/fixture.h"

using fixture::readFile;
using fixture::writeFile;
using ::testing::HasSubstr;

namespace fs = std::filesystem;

namespace {

const char* kFile = "gameFiles/d/a";

// Rewrites the entry's data in the archive in place, as no run would: a
// rerun that reads the data sees a difference, one that trusts the journal
// does not.
void scribbleOverDataOfA() {
  Archive archive(faults::fileSystem());
  ASSERT_TRUE(fixture::openAndLoad(archive, kArchive, File::Access::Read).ok());
  const IndexEntry& a = archive.entries()[0];
  ASSERT_EQ(archive.nameOf(a), "d/a");
  const int64_t at = archive.dataPosition(a);
  const size_t size = a.size;
  archive.close();
  std::string bytes = readFile(kArchive);
  bytes.replace(static_cast<size_t>(at), size, std::string(size, '#'));
  writeFile(kArchive, bytes);
}

// A time well before now, so that the file is not racy.
void setAnHourAgo(const char* path) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
}

TEST(Rerun, TrustsOnlyTheVeryFileThatWasCopied) {
  const struct {
    const char* what;
    std::function<void()> after;  // between the first run and the rerun
    bool compareAll;
    bool read;  // whether the rerun reads the file, and so sees the scribble
  } cases[] = {
      {"nothing changed", [] {}, false, false},
      {"--compare reads every file", [] {}, true, true},
      {"the same bytes written again, its time put back",
       [] {
         const auto before = fs::last_write_time(kFile);
         writeFile(kFile, "first");  // its change time moves on, whatever is set after
         fs::last_write_time(kFile, before);
       },
       false, true},
      {"another file of the same size and time in its place",
       [] {
         const auto before = fs::last_write_time(kFile);
         writeFile("gameFiles/d/other", "first");
         fs::last_write_time("gameFiles/d/other", before);
         fs::remove(kFile);
         fs::rename("gameFiles/d/other", kFile);
       },
       false, true},
      {"the entry pointed elsewhere by an undo and the run again",
       [] {
         ASSERT_EQ(runUndo().status, 0);
         ASSERT_EQ(runRepack().status, 0);
       },
       false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fixture::ScratchDir dir;
    writeFile(kArchive, fixture::threeEntries());
    writeFile(kFile, "first");
    setAnHourAgo(kFile);
    ASSERT_EQ(runRepack().status, 0);
    c.after();
    scribbleOverDataOfA();
    const std::string before = readFile(kArchive);
    CapturedRun run = runRepack(kArchive, c.compareAll);
    EXPECT_EQ(run.status, 0) << run.err;
    if (c.read) {
      EXPECT_THAT(run.err, HasSubstr("1 added (5 bytes), 0 unchanged"));
    } else {
      EXPECT_THAT(run.err, HasSubstr("0 added (0 bytes), 1 unchanged"));
      EXPECT_EQ(readFile(kArchive), before);
    }
  }
}

// A file written less than 2 seconds before its run was recorded may be
// written again within the same tick of a coarse clock: it is compared.
TEST(Rerun, RacyFileIsCompared) {
  fixture::ScratchDir dir;
  writeFile(kArchive, fixture::threeEntries());
  writeFile(kFile, "first");  // now: within 2 seconds of the run
  ASSERT_EQ(runRepack().status, 0);
  scribbleOverDataOfA();
  EXPECT_THAT(runRepack().err, HasSubstr("1 added (5 bytes), 0 unchanged"));
}

// The journal records each copy's file; one of repack 1.1 records none, and
// its reruns compare, its runs are undone and restored byte for byte, and
// what it records stays in its own version.
TEST(Rerun, JournalOfTheFirstVersionStillWorks) {
  fixture::ScratchDir dir;
  const std::string original = fixture::threeEntries();
  writeFile(kArchive, original);
  writeFile(kFile, "first");
  setAnHourAgo(kFile);
  ASSERT_EQ(runRepack().status, 0);
  const std::string afterFirst = readFile(kArchive);
  // The same journal in the bytes repack 1.1 wrote, laid out here by hand:
  // header, then one run record of one field, no time, no extensions.
  JournalContents journal = parseJournal(readFile(kJournal));
  ASSERT_EQ(journal.version, layout::kJournalVersion);
  ASSERT_EQ(journal.records.size(), 1u);
  const JournalRecord& run = journal.records[0];
  ASSERT_EQ(run.fields.size(), 1u);
  ASSERT_TRUE(run.fields[0].source.has_value());
  ASSERT_TRUE(run.fields[0].original.has_value());
  auto le64 = [](int64_t v) {
    return fixture::le32(static_cast<uint32_t>(v)) +
           fixture::le32(static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
  };
  auto sealed = [](std::string bytes) {
    return bytes + fixture::le32(
                       layout::crc32(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  };
  const FieldChange& a = run.fields[0];
  std::string old = sealed("RPKJ" + fixture::le32(1) + le64(journal.originalLength));
  old += sealed(fixture::le32(56) + fixture::le32(1) + le64(run.lengthBefore) +
                le64(run.lengthAfter) + fixture::le32(1) + le64(a.position) +
                fixture::le32(a.before.offset) + fixture::le32(a.before.size) +
                fixture::le32(a.after.offset) + fixture::le32(a.after.size));
  writeFile(kJournal, old);
  ASSERT_EQ(parseJournal(old).reading, JournalContents::Reading::Whole);

  scribbleOverDataOfA();
  EXPECT_THAT(runRepack().err, HasSubstr("1 added (5 bytes), 0 unchanged"));
  JournalContents after = parseJournal(readFile(kJournal));
  EXPECT_EQ(after.reading, JournalContents::Reading::Whole);
  EXPECT_EQ(after.version, layout::kJournalVersion1);
  ASSERT_EQ(after.records.size(), 2u);
  EXPECT_FALSE(after.records[1].fields[0].original.has_value());
  EXPECT_EQ(runUndo().status, 0);
  EXPECT_EQ(readFile(kJournal).size(), old.size());
  ASSERT_EQ(runRestore().status, 0);
  EXPECT_EQ(readFile(kArchive), original);
  EXPECT_FALSE(fs::exists(kJournal));
}

TEST(JournalBytes, EachVersionReadsBackWhatItWrote) {
  JournalRecord run;
  run.lengthBefore = 100;
  run.lengthAfter = 164;
  run.recordedAt = 1234567890123;
  FieldChange withFile;
  withFile.position = 10;
  withFile.before = {1, 2};
  withFile.after = {3, 4};
  withFile.source = FileStamp{{7, 8}, 9, 10, 11};
  withFile.original = RecordedOriginal{"text/intro.txt", {0x0102030405060708, 42}};
  FieldChange without = withFile;
  without.position = 30;
  without.source.reset();
  without.original.reset();
  run.fields = {withFile, without};
  for (uint32_t version :
       {layout::kJournalVersion1, layout::kJournalVersion2, layout::kJournalVersion}) {
    JournalBeginning beginning;
    beginning.begunAt = 1798000000;
    beginning.flags = layout::kBegunBesideOtherNames;
    beginning.index = fingerprintOf("index", 5);
    beginning.setAside = "x.journal.stale";
    const std::string bytes =
        encodeJournalHeader(100, version, beginning) + encodeJournalRecord(run, version);
    JournalContents c = parseJournal(bytes);
    ASSERT_EQ(c.reading, JournalContents::Reading::Whole) << version << ": " << c.problem;
    EXPECT_EQ(c.originalLength, 100);
    // Only version 3 says when it began and what was set aside then.
    EXPECT_EQ(c.beginning.begunAt, version >= 3 ? 1798000000 : 0);
    EXPECT_EQ(c.beginning.flags, version >= 3 ? layout::kBegunBesideOtherNames : 0);
    EXPECT_EQ(c.beginning.index, version >= 3 ? fingerprintOf("index", 5) : Fingerprint{});
    EXPECT_EQ(c.beginning.setAside, version >= 3 ? "x.journal.stale" : "");
    ASSERT_EQ(c.records.size(), 1u);
    const JournalRecord& r = c.records[0];
    EXPECT_EQ(r.lengthAfter, 164);
    EXPECT_EQ(r.recordedAt, version == 1 ? 0 : run.recordedAt);
    ASSERT_EQ(r.fields.size(), 2u);
    EXPECT_EQ(r.fields[0].after, withFile.after);
    EXPECT_EQ(r.fields[0].source.has_value(), version >= 2);
    EXPECT_EQ(r.fields[0].original.has_value(), version >= 2);
    if (version >= 2) {
      EXPECT_EQ(*r.fields[0].source, *withFile.source);
      EXPECT_EQ(*r.fields[0].original, *withFile.original);
    }
    EXPECT_FALSE(r.fields[1].source.has_value());
    EXPECT_FALSE(r.fields[1].original.has_value());
    EXPECT_EQ(r.fields[1].position, 30);
  }
  // An extension of a tag this repack does not know is skipped; one that
  // runs past its field is damage.
  JournalRecord one = run;
  one.fields = {without};
  std::string record = encodeJournalRecord(one, 2);
  const size_t extensionsAt = 4 + 4 + 8 + 8 + 8 + 4 + 8 + 16;
  std::string unknown = record.substr(0, extensionsAt) + std::string("\x06\0\0\0", 4) +
                        std::string("\x09\0\x02\0zz", 6) + record.substr(extensionsAt + 4);
  unknown.replace(0, 4, fixture::le32(static_cast<uint32_t>(unknown.size())));
  auto sealed = [](std::string r) {
    const uint32_t crc = layout::crc32(reinterpret_cast<const uint8_t*>(r.data()), r.size() - 4);
    return r.replace(r.size() - 4, 4, fixture::le32(crc));
  };
  JournalContents c = parseJournal(encodeJournalHeader(100, 2) + sealed(unknown) + sealed(unknown));
  EXPECT_EQ(c.reading, JournalContents::Reading::Whole) << c.problem;
  std::string overlong = unknown;
  overlong[extensionsAt + 4 + 2] = 9;  // the value claims more bytes than the field has
  c = parseJournal(encodeJournalHeader(100, 2) + sealed(overlong) + sealed(unknown));
  EXPECT_EQ(c.reading, JournalContents::Reading::Damaged);
  // An original with a fingerprint and no name is damage too.
  std::string nameless = unknown;
  nameless[extensionsAt + 4] = static_cast<char>(layout::kOriginalTag);
  c = parseJournal(encodeJournalHeader(100, 2) + sealed(nameless) + sealed(unknown));
  EXPECT_EQ(c.reading, JournalContents::Reading::Damaged);
}

}  // namespace
