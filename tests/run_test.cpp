// Whole runs in this process: the replacement of entries, and what each
// failure leaves behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include "archive/archive.h"
#include "archive/file.h"
#include "archive/layout.h"
#include "tests/captured_run.h"
#include "tests/fault.h"
#include "tests/fixture.h"

using fixture::le32;
using fixture::readFile;
using fixture::ScratchDir;
using fixture::writeFile;

using ::testing::HasSubstr;

namespace {

// The archive of the worked example: its data area starts at 0x120 and the
// archive is 0x2A0 bytes long. Directory "D/" holds "F" and "G", directory
// "E/" holds "H"; their old data is filled with 0xEE.
struct Example {
  std::string bytes;
  int64_t fieldsF, fieldsG, fieldsH;  // positions of the offset fields
};

Example example() {
  // A header of 0xF7 bytes, so that the index ends one byte short of 0x120.
  const int64_t headerLength = 0xF7;
  std::string header(headerLength - 1, 'h');
  header += '\x01';
  std::string index =
      fixture::index(header, {{"D/", {{"F", 0, 3}, {"G", 1, 4}}}, {"E/", {{"H", 2, 5}}}});
  // 0xF7 + 4 + (2 + 8) * 2 + 4 + (2 + 8) + 2 = 0x11F: a gap of one byte.
  EXPECT_EQ(index.size(), 0x11Fu);
  Example e;
  e.bytes = index;
  e.bytes.resize(0x120, '\0');
  e.bytes.resize(0x2A0, '\xEE');
  e.fieldsF = fixture::fieldsPosition(e.bytes, "D/F");
  e.fieldsG = fixture::fieldsPosition(e.bytes, "D/G");
  e.fieldsH = fixture::fieldsPosition(e.bytes, "E/H");
  return e;
}

std::string fields(uint32_t offset, uint32_t size) { return le32(offset) + le32(size); }

// A run's figures, as its summary gives them.
struct Figures {
  long added;
  int64_t bytes;
  long unchanged, failed, skipped;
  bool operator==(const Figures&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Figures& f) {
  return os << f.added << " added (" << f.bytes << " bytes), " << f.unchanged << " unchanged, "
            << f.failed << " failed, " << f.skipped << " skipped";
}
Figures figuresOf(const RunReport& report) {
  const RunCounts& c = report.counts;
  return {c.added, c.addedBytes, c.unchanged, c.failed, c.skipped};
}

std::string pattern(size_t n, char seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 7);
  return s;
}

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    faults::reset();
    e = example();
    writeFile(kArchive, e.bytes);
  }
  void TearDown() override { faults::reset(); }

  std::string archiveBytes() { return readFile(kArchive); }
  // The example with every entry holding no data, so that it may end
  // anywhere after its index without being truncated.
  std::string withoutData(size_t length) const {
    std::string bytes = e.bytes;
    for (int64_t at : {e.fieldsF, e.fieldsG, e.fieldsH}) bytes.replace(at, 8, fields(0, 0));
    bytes.resize(length, '\xEE');
    return bytes;
  }

  ScratchDir dir;
  Example e;
};

TEST_F(RunTest, WorkedExample) {
  std::string data = pattern(0x25, 'a');
  writeFile("gameFiles/D/F", data);
  CapturedRun run = runRepack();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Add files\nadding gameFiles/D/F\n");
  EXPECT_EQ(run.err,
            "repack: 1 added (37 bytes), 0 unchanged, 0 failed, 0 skipped; the archive grew by 48 "
            "bytes\n");

  std::string want = e.bytes;
  want.replace(e.fieldsF, 8, "\x18\x00\x00\x00\x25\x00\x00\x00", 8);
  want += data + std::string(11, '\0');
  ASSERT_EQ(want.size(), 0x2D0u);
  EXPECT_SAME_BYTES(archiveBytes(), want);
}

TEST_F(RunTest, SeveralReplacementsFollowEachOtherOnSectorBoundaries) {
  writeFile("gameFiles/D/F", pattern(0x25, 'a'));
  writeFile("gameFiles/D/G", pattern(0x20, 'b'));  // a multiple of 16: no fill
  writeFile("gameFiles/E/H", pattern(1, 'c'));
  writeFile("gameFiles/E/unindexed", "never read");
  faults::recordOperations();
  CapturedRun run = runRepack();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "Add files\nadding gameFiles/D/F\nadding gameFiles/D/G\nadding gameFiles/E/H\n");

  std::string want = e.bytes;
  want.replace(e.fieldsF, 8, fields(0x18, 0x25));
  want.replace(e.fieldsG, 8, fields(0x1B, 0x20));
  want.replace(e.fieldsH, 8, fields(0x1D, 1));
  want += pattern(0x25, 'a') + std::string(11, '\0') + pattern(0x20, 'b') + pattern(1, 'c') +
          std::string(15, '\0');
  EXPECT_SAME_BYTES(archiveBytes(), want);
  // However many files: a new journal's header and its folder, the
  // archive's data, the journal's record, the archive's fields.
  EXPECT_EQ(faults::count(FileOp::Sync), 5);
  // What the count stands for: the data synced before its record is
  // written, the record synced before the first field is.
  EXPECT_EQ(faults::commitOutOfOrder(kArchive, kJournal, 0x120), "");

  // A second run finds them all unchanged and appends nothing.
  faults::reset();
  run = runRepack();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "Add files\nadding gameFiles/D/F\nadding gameFiles/D/G\nadding gameFiles/E/H\n");
  EXPECT_EQ(run.err,
            "repack: warning: 1 file under gameFiles/ is named by no entry of the archive's "
            "index, and was not added (repack --quiet-unnamed leaves this out):\n"
            "  gameFiles/E/unindexed\n"
            "repack: 0 added (0 bytes), 3 unchanged, 0 failed, 0 skipped; the archive grew by 0 "
            "bytes\n");
  EXPECT_SAME_BYTES(archiveBytes(), want);
  EXPECT_EQ(faults::count(FileOp::Sync), 0);
  EXPECT_EQ(faults::count(FileOp::Write), 0);
}

TEST_F(RunTest, NothingToReplaceLeavesTheArchiveAlone) {
  writeFile("gameFiles/other", "x");
  writeFile("gameFiles/D/F", "");  // empty: announced, nothing written
  CapturedRun run = runRepack();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Add files\nadding gameFiles/D/F\n");
  EXPECT_SAME_BYTES(archiveBytes(), e.bytes);
  EXPECT_EQ(faults::count(FileOp::Sync), 0);
  EXPECT_EQ(faults::count(FileOp::Write), 0);
}

TEST_F(RunTest, ArchiveEndingAtDataStartGetsOffsetZero) {
  writeFile(kArchive, withoutData(0x120));
  writeFile("gameFiles/E/H", "hello");
  EXPECT_EQ(runRepack().status, 0);
  std::string want = withoutData(0x120);
  want.replace(e.fieldsH, 8, fields(0, 5));
  EXPECT_SAME_BYTES(archiveBytes(), want + "hello" + std::string(11, '\0'));
}

// Regression: on an archive that ended off a sector boundary the data went
// to the unaligned end while the offset named the boundary below it.
TEST_F(RunTest, UnalignedEndIsFilledUpBeforeTheData) {
  const struct {
    const char* what;
    size_t length;    // archive length as found
    uint32_t offset;  // sector the data must land in
  } cases[] = {
      {"five bytes past a boundary", 0x2A5, 0x19},
      {"short of the data area's start", 0x11F, 0},  // the gap itself is missing
  };
  for (const auto& c : cases) {
    std::string found = withoutData(c.length);
    writeFile(kArchive, found);
    writeFile("gameFiles/D/G", "abc");
    CapturedRun run = runRepack();
    EXPECT_EQ(run.status, 0) << c.what << run.err;
    std::string want = found;
    want.replace(e.fieldsG, 8, fields(c.offset, 3));
    want.resize(0x120 + 16 * c.offset, '\0');
    want += "abc" + std::string(13, '\0');
    EXPECT_SAME_BYTES(archiveBytes(), want) << c.what;

    // An empty replacement writes nothing, not even the fill.
    writeFile(kArchive, found);
    writeFile("gameFiles/D/G", "");
    run = runRepack();
    EXPECT_EQ(run.status, 0) << c.what;
    EXPECT_SAME_BYTES(archiveBytes(), found) << c.what;

    // A replacement that fails takes its fill with it.
    writeFile("gameFiles/D/G", "abc");
    writeFile(kArchive, found);
    faults::reset();
    faults::arm(FileOp::Write, 2);  // the data lands, the fill before it does not
    run = runRepack();
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_SAME_BYTES(archiveBytes(), found) << c.what;
    faults::reset();
  }
}

// Regression: a FIFO stalled the run, and a directory or device passed as
// a replacement.
TEST_F(RunTest, OnlyRegularFilesAreRead) {
  std::filesystem::create_directories("gameFiles/D/F");
  std::filesystem::create_directories("gameFiles/E");
#ifdef _WIN32
  // Device names would pass the existence test in any folder: they are
  // skipped before any lookup, with a warning of their own.
  writeFile(kArchive,
            fixture::archive({{"D/", {{"F", 0, 1}}}, {"E/", {{"NUL", 0, 1}, {"CON", 0, 1}}}},
                             std::string(16, 'x')));
  const std::vector<std::string> paths = {"gameFiles/D/F"};
  for (const char* device : {"NUL", "CON"}) {
    const std::string warning = std::string("skipped the entry \"E/") + device + "\": \"" + device +
                                "\" is a name Windows reserves for a device";
    EXPECT_THAT(runRepack().err, HasSubstr(warning));
  }
#else
  ASSERT_EQ(mkfifo("gameFiles/D/G", 0600), 0);
  std::filesystem::create_symlink("/dev/zero", "gameFiles/E/H");  // a device without end
  const std::vector<std::string> paths = {"gameFiles/D/F", "gameFiles/D/G", "gameFiles/E/H"};
#endif
  std::string before = archiveBytes();
  CapturedRepack run = runRepackKept();
  EXPECT_EQ(run.status, 0);
  std::string want = "Add files\n";
  for (const std::string& path : paths) want += "adding " + path + "\n";
  EXPECT_EQ(run.out, want);
  std::vector<std::string> notRegular;
  for (const RunOutcome& o : run.of(RunEvent::Blocked)) {
    EXPECT_EQ(o.severity, Severity::Warning) << o.subject;
    if (o.status.message() == o.subject + ": not a regular file; the entry is left unchanged") {
      notRegular.push_back(o.subject);
    }
  }
  EXPECT_EQ(notRegular, paths);
  EXPECT_EQ(run.report.counts.skipped, static_cast<long>(paths.size()));
  EXPECT_SAME_BYTES(archiveBytes(), before);

#ifndef _WIN32
  // A socket cannot even be opened: its type still decides.
  std::filesystem::remove("gameFiles/E/H");
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, "gameFiles/E/H");
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  run = runRepackKept();
  close(sock);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.subjects(RunEvent::Blocked), paths);  // the folder and the FIFO still there
  ASSERT_EQ(run.of(RunEvent::Blocked).size(), 3u);
  EXPECT_EQ(run.of(RunEvent::Blocked)[2].severity, Severity::Warning);
  EXPECT_EQ(run.of(RunEvent::Blocked)[2].status.message(),
            "gameFiles/E/H: not a regular file; the entry is left unchanged");
  EXPECT_SAME_BYTES(archiveBytes(), e.bytes);
#endif
}

// A run that finds many files opens them ahead, several at a time; of
// each file it says what a run that finds that file alone says, and it
// copies each into its own entry.
TEST_F(RunTest, ManyFilesOpenedAheadAreEachJudgedAsOneAlone) {
  const int normal = 70;
  std::vector<fixture::FileRecord> records;
  std::string data;
  for (int k = 0; k < normal; ++k) {
    records.push_back({"f" + std::to_string(k), static_cast<uint32_t>(k), 3});
    data += "old" + std::string(13, '\0');
  }
  // What each odd file is, made in a folder of its own: the same bytes as
  // its entry, none, a folder, and where the system has them a FIFO, a
  // link to the archive and a link to a device.
  const std::vector<std::pair<std::string, std::function<void(const std::string&)>>> odd = {
      {"same", [](const std::string& at) { writeFile(at, "old"); }},
      {"empty", [](const std::string& at) { writeFile(at, ""); }},
      {"folder", [](const std::string& at) { std::filesystem::create_directories(at + "/x"); }},
#ifndef _WIN32
      {"fifo", [](const std::string& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }},
      {"archive",
       [](const std::string& at) {
         std::filesystem::create_symlink(std::string("../../") + kArchive, at);
       }},
      {"device", [](const std::string& at) { std::filesystem::create_symlink("/dev/zero", at); }},
#endif
  };
  for (size_t k = 0; k < odd.size(); ++k) {
    // Between the others, in index order.
    records.insert(records.begin() + 10 * static_cast<long>(k) + 5, {odd[k].first, 0, 3});
  }
  const std::string pristine = fixture::archive({{"d/", records}}, data);
  auto lines = [](const std::string& text, const std::string& of) {
    std::string found;
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
      end = text.find('\n', at);
      const std::string line = text.substr(at, end - at);
      if (line.find("gameFiles/d/" + of) != std::string::npos) found += line + "\n";
      if (end == std::string::npos) break;
    }
    return found;
  };
  // Each odd file alone.
  std::vector<std::string> alone;
  long summed[3] = {};  // unchanged, failed, skipped
  for (const auto& [name, make] : odd) {
    std::filesystem::remove_all("gameFiles");
    std::filesystem::create_directories("gameFiles/d");
    writeFile(kArchive, pristine);
    make("gameFiles/d/" + name);
    const CapturedRepack run = runRepackKept();
    alone.push_back(lines(run.err, name + ":"));
    // What the run counts of it.
    const RunCounts& counts = run.report.counts;
    ASSERT_EQ(counts.added, 0) << name;
    summed[0] += counts.unchanged;
    summed[1] += counts.failed;
    summed[2] += counts.skipped;
  }
  // All of them, with the others.
  std::filesystem::remove_all("gameFiles");
  std::filesystem::create_directories("gameFiles/d");
  writeFile(kArchive, pristine);
  for (const auto& [name, make] : odd) make("gameFiles/d/" + name);
  for (int k = 0; k < normal; ++k)
    writeFile("gameFiles/d/f" + std::to_string(k), "new" + std::to_string(k));
  CapturedRepack run = runRepackKept();
  for (size_t k = 0; k < odd.size(); ++k) EXPECT_EQ(lines(run.err, odd[k].first + ":"), alone[k]);
  std::string want = "Add files\n";
  for (const fixture::FileRecord& record : records)
    want += "adding gameFiles/d/" + record.name + "\n";
  EXPECT_EQ(run.out, want);
  size_t bytes = 0;
  for (int k = 0; k < normal; ++k) bytes += ("new" + std::to_string(k)).size();
  EXPECT_EQ(figuresOf(run.report),
            (Figures{normal, static_cast<int64_t>(bytes), summed[0], summed[1], summed[2]}));
  for (int k = 0; k < normal; ++k) {
    EXPECT_EQ(fixture::dataOf(kArchive, "d/f" + std::to_string(k)), "new" + std::to_string(k));
  }
  EXPECT_EQ(fixture::dataOf(kArchive, "d/same"), "old");
}

// Regression: a read error ended the copy early and the entry was pointed
// at the cut copy, with exit status 0.
TEST_F(RunTest, FailedReplacementIsCutBackAndTheOthersGoOn) {
  writeFile("gameFiles/D/F", pattern(40, 'a'));
  // The writes that F takes, learnt from a run with F alone: all but its
  // field's.
  faults::reset();
  ASSERT_EQ(runRepack().status, 0);
  long writesF = faults::count(FileOp::Write) - 1;
  writeFile(kArchive, e.bytes);
  writeFile("gameFiles/D/G", pattern(3 << 20, 'b'));  // several read blocks
  writeFile("gameFiles/E/H", pattern(7, 'c'));
  faults::reset();
  {
    Archive probe(faults::fileSystem());
    ASSERT_TRUE(fixture::openAndLoad(probe, kArchive).ok());
  }
  long loadReads = faults::count(FileOp::Read);
  const struct {
    const char* what;
    FileOp op;
    long n;               // counted after the index is loaded
    const char* blamed;   // the start of the error
    const char* outcome;  // its end: the file is named once
  } cases[] = {
      {"second block of G cannot be read", FileOp::Read,
       1 /* the first run's journal checks F's original */ + 1 /* F's original */ + 2 /* F */ +
           1 /* G's original */ + 2,
       "gameFiles/D/G: read failed", "; the entry is left unchanged\n"},
      {"archive refuses G's second block", FileOp::Write, writesF + 2,
       "00000000.cfsi: write failed",
       " (no space left on the device); the entry for gameFiles/D/G is "
       "left unchanged\n"},
  };
  for (const auto& c : cases) {
    writeFile(kArchive, e.bytes);
    faults::reset();
    faults::arm(c.op, (c.op == FileOp::Read ? loadReads : 0) + c.n);
    CapturedRun run = runRepack();
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_EQ(run.out,
              "Add files\nadding gameFiles/D/F\nadding gameFiles/D/G\nadding gameFiles/E/H\n");
    EXPECT_THAT(run.err, HasSubstr("repack: error: " + std::string(c.blamed) + ": injected fault" +
                                   c.outcome))
        << c.what << ": " << run.err;
    std::string want = e.bytes;
    want.replace(e.fieldsF, 8, fields(0x18, 40));
    want.replace(e.fieldsH, 8, fields(0x1B, 7));
    want += pattern(40, 'a') + std::string(8, '\0') + pattern(7, 'c') + std::string(9, '\0');
    EXPECT_SAME_BYTES(archiveBytes(), want) << c.what;
  }
}

// An entry whose data ends exactly where the archive does (no sector fill
// after it) is whole: its file, the same bytes, is unchanged, and the run
// goes on with the others.
TEST_F(RunTest, EntryEndingAtTheArchivesLastByteIsWhole) {
  writeFile(kArchive, fixture::archive({{"d/", {{"a", 0, 16}, {"b", 1, 3}}}},
                                       std::string(16, 'a') + "bbb"));
  const std::string before = archiveBytes();
  writeFile("gameFiles/d/b", "bbb");
  writeFile("gameFiles/d/a", "new a");
  CapturedRepack run = runRepackKept();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(figuresOf(run.report), (Figures{1, 5, 1, 0, 0}));
  EXPECT_EQ(fixture::dataOf(kArchive, "d/b"), "bbb");
  EXPECT_EQ(fixture::dataOf(kArchive, "d/a"), "new a");
  // Compared byte for byte too (--compare), the same.
  run = runRepackKept(kArchive, true);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(figuresOf(run.report), (Figures{0, 0, 2, 0, 0}));
  CapturedRun restore = runRestore();
  EXPECT_EQ(restore.status, 0) << restore.err;
  EXPECT_SAME_BYTES(archiveBytes(), before);
}

// Regression: a replacement whose copy failed cut the archive back, and
// the originals of the entries after it were then fingerprinted from a
// stale copy of the archive's bytes: the journal kept fingerprints that no
// clean copy has, and --restore later refused them.
TEST_F(RunTest, OriginalsKeptAfterAFailedCopyAreTheEntriesOwn) {
  // Small entries side by side, and enough data after them that one read
  // of the archive takes them all.
  writeFile(kArchive,
            fixture::packed(
                {{"a", "AAA"}, {"b", "BBB"}, {"c", "CCC"}, {"pad", std::string(400, 'p')}}, "d/"));
  const std::string pristine = archiveBytes();
  // Each of another size than its entry: the copy is the first read.
  for (const char* name : {"a", "b", "c"}) writeFile(std::string("gameFiles/d/") + name, "newer");
  faults::beforeRead("gameFiles/d/a", 1, [] { faults::arm(FileOp::Read, 1); });
  CapturedRun run = runRepack();
  faults::reset();
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("gameFiles/d/a: read failed: injected fault"));
  CapturedRun check = runCheck();
  EXPECT_THAT(check.out, HasSubstr("originals that no longer match the journal: 0")) << check.err;
  CapturedRun restore = runRestore();
  EXPECT_EQ(restore.status, 0) << restore.err;
  EXPECT_SAME_BYTES(archiveBytes(), pristine);
}

// The entry's original data is read for its fingerprint before the file
// is copied: either read failing leaves the entry as it was.
TEST_F(RunTest, UnreadableFileIsAnError) {
  writeFile("gameFiles/D/F", "secret");
  faults::reset();
  {
    Archive probe(faults::fileSystem());
    ASSERT_TRUE(fixture::openAndLoad(probe, kArchive).ok());
  }
  const long loadReads = faults::count(FileOp::Read);
  // After the index is loaded, the journal about to be made reads the
  // index's bytes once for their fingerprint.
  const struct {
    long n;  // the read that fails, after the index is loaded
    const char* error;
  } cases[] = {
      {1, "repack: error: 00000000.cfsi: read failed: injected fault: no journal can record this "
          "run"},
      {2,
       "repack: error: 00000000.cfsi: read failed: injected fault; the entry for gameFiles/D/F "
       "is left unchanged"},
      {3, "repack: error: gameFiles/D/F: read failed"},
  };
  for (const auto& c : cases) {
    faults::reset();
    faults::arm(FileOp::Read, loadReads + c.n);
    CapturedRun run = runRepack();
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr(c.error));
    EXPECT_SAME_BYTES(archiveBytes(), e.bytes);
  }
}

// Regression: 32-bit lengths broke archives of 2 GiB or more.
TEST_F(RunTest, SixtyFourBitPositions) {
  // Sparse files: they take no room on the disk.
  auto grow = [](const char* path, int64_t length) {
    File f;
    ASSERT_TRUE(f.openArchive(faults::fileSystem(), path, File::Access::Write).ok());
    ASSERT_TRUE(f.truncate(length).ok());
  };
  writeFile("gameFiles/E/H", "far");

  // Past 4 GiB: the data lands at the end and the offset counts sectors to it.
  const int64_t big = (int64_t{1} << 32) + 0x10;
  grow(kArchive, big);
  CapturedRun run = runRepack();
  EXPECT_EQ(run.status, 0) << run.err;
  File f;
  ASSERT_TRUE(f.openArchive(faults::fileSystem(), kArchive, File::Access::Write).ok());
  int64_t length = 0;
  ASSERT_TRUE(f.size(&length).ok());
  EXPECT_EQ(length, big + 16);
  uint8_t got[8];
  size_t n;
  ASSERT_TRUE(f.readAt(big, got, 3, &n).ok());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(got), 3), "far");
  ASSERT_TRUE(f.readAt(e.fieldsH, got, 8, &n).ok());
  EXPECT_EQ(layout::decodeFixed32(got), static_cast<uint32_t>((big - 0x120) / 16));
  EXPECT_EQ(layout::decodeFixed32(got + 4), 3u);
  f.close();

  // An offset of 2^31 sectors cannot be stored: refused, nothing written.
  writeFile(kArchive, e.bytes);
  const int64_t tooFar = 0x120 + (int64_t{1} << 31) * 16;
  grow(kArchive, tooFar);
  CapturedRepack kept = runRepackKept();
  EXPECT_EQ(kept.status, 1);
  ASSERT_EQ(kept.of(RunEvent::NoRoomForEntry).size(), 1u) << kept.err;
  EXPECT_EQ(kept.of(RunEvent::NoRoomForEntry)[0].subject, "gameFiles/E/H");
  EXPECT_EQ(kept.of(RunEvent::NoRoomForEntry)[0].count, int64_t{1} << 31);
  EXPECT_EQ(kept.report.counts.failed, 1);
  EXPECT_EQ(std::filesystem::file_size(kArchive), static_cast<uintmax_t>(tooFar));

  // A replacement of 2^31 bytes cannot be described by a size field.
  writeFile(kArchive, e.bytes);
  writeFile("gameFiles/E/H", "");
  grow("gameFiles/E/H", layout::kFieldLimit);
  kept = runRepackKept();
  EXPECT_EQ(kept.status, 1);
  ASSERT_EQ(kept.of(RunEvent::Blocked).size(), 1u) << kept.err;
  EXPECT_EQ(kept.of(RunEvent::Blocked)[0].subject, "gameFiles/E/H");
  EXPECT_EQ(kept.of(RunEvent::Blocked)[0].severity, Severity::Error);
  EXPECT_EQ(kept.of(RunEvent::Blocked)[0].status.code(), Status::Code::TooLarge);
  EXPECT_SAME_BYTES(archiveBytes(), e.bytes);
}

TEST_F(RunTest, NamesThatLeaveGameFilesAreNeverLookedUp) {
  std::string bad[] = {"../escape", std::string("D/\0x", 4), "D\\..\\..\\escape"};
  writeFile(kArchive, fixture::archive({{"", {{bad[0], 0, 1}}},
                                        {"D/", {{bad[1].substr(2), 0, 1}}},
                                        {"D\\", {{"..\\..\\escape", 0, 1}}},
                                        {"D/", {{"ok", 0, 1}}}},
                                       std::string(16, 'x')));
  std::string before = archiveBytes();
  writeFile("escape", "outside");
  writeFile("gameFiles/D/ok", "fine");
  CapturedRun run = runRepack();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Add files\nadding gameFiles/D/ok\n");
  EXPECT_THAT(run.err, HasSubstr("repack: warning: skipped the entry \"../escape\""));
  EXPECT_THAT(run.err, HasSubstr("skipped the entry \"D/\\x00x\""));
  // The backslash is escaped on stderr, so the name reads back one way only.
  EXPECT_THAT(run.err, HasSubstr("skipped the entry \"D\\x5C..\\x5C..\\x5Cescape\""));
  EXPECT_EQ(archiveBytes().size(), before.size() + 16);
}

// Regression: a link to the archive copied the growing archive into itself
// until the size limit or a full disk.
TEST_F(RunTest, ReplacementThatIsTheArchiveItselfIsRefused) {
  std::filesystem::create_directories("gameFiles/D");
  std::filesystem::create_hard_link(kArchive, "gameFiles/D/F");
#ifndef _WIN32
  std::filesystem::create_symlink("../../00000000.cfsi", "gameFiles/D/G");
#endif
  writeFile("gameFiles/E/H", "fine");
  // The hard link is a second name of the archive's file: its journal
  // starts beside this one only when asked.
  CapturedRepack run = runRepackKeptWith({.journalHere = true});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err,
              HasSubstr("repack: error: gameFiles/D/F: it is the archive 00000000.cfsi itself, "
                        "under another name; the entry is left unchanged"));
  std::vector<std::string> refused = {"gameFiles/D/F"};
#ifndef _WIN32
  refused.push_back("gameFiles/D/G");
#endif
  EXPECT_EQ(run.subjects(RunEvent::Blocked), refused);
  for (const RunOutcome& o : run.of(RunEvent::Blocked)) EXPECT_EQ(o.severity, Severity::Error);
  EXPECT_EQ(figuresOf(run.report), (Figures{1, 4, 0, static_cast<long>(refused.size()), 0}));
  std::string want = e.bytes;
  want.replace(e.fieldsH, 8, fields(0x18, 4));
  EXPECT_SAME_BYTES(archiveBytes(), want + "fine" + std::string(12, '\0'));
}

// Regression: a run went ahead on an archive cut inside its data area: the new
// data landed exactly where the cut entries point, so that they read other
// entries' new bytes. It is refused like a damaged index.
TEST_F(RunTest, TruncatedArchiveIsRefused) {
  const struct {
    const char* what;
    size_t length;
    long past;  // entries that point past the end
  } cases[] = {
      {"two entries cut off", 0x130, 2},
      {"one entry cut inside its data", 0x140 + 2, 1},
  };
  for (const auto& c : cases) {
    const std::string cut = e.bytes.substr(0, c.length);
    writeFile(kArchive, cut);
    writeFile("gameFiles/D/F", "one");
    writeFile("gameFiles/E/H", "two");
    CapturedRepack run = runRepackKept();
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_EQ(run.out, "Add files\n") << c.what;
    ASSERT_EQ(run.of(RunEvent::Truncated).size(), 1u) << c.what << run.err;
    const RunOutcome truncated = run.of(RunEvent::Truncated)[0];
    EXPECT_EQ(truncated.severity, Severity::Error) << c.what;
    EXPECT_EQ(truncated.status.code(), Status::Code::Corrupt) << c.what;
    EXPECT_EQ(truncated.archive, kArchive) << c.what;
    EXPECT_EQ(truncated.count, c.past) << c.what;
    EXPECT_EQ(truncated.bytes, static_cast<int64_t>(c.length)) << c.what;
    EXPECT_EQ(run.told(Severity::Error), 1) << c.what;
    EXPECT_SAME_BYTES(archiveBytes(), cut) << c.what;
    EXPECT_FALSE(std::filesystem::exists(std::string(kArchive) + ".journal")) << c.what;
  }
}

// Regression: a run that found nothing to add said nothing about why.
// Files under gameFiles/ that no entry names (a misspelt name, an entry a
// game update removed) are listed, with the entry a name most likely
// misspells: never silently left out.
TEST_F(RunTest, FilesThatNoEntryNamesAreListed) {
  writeFile(kArchive, fixture::packed({{"text/menu/menu_10.txt", "ten"},
                                       {"text/menu/menu_11.txt", "eleven"},
                                       {"text/menu/menu_12.txt", "twelve"}}));
  writeFile("gameFiles/text/menu/menu_10.txt", "TEN");  // named: applied
  writeFile("gameFiles/text/menu/menu12.txt", "x");     // a separator missing
  writeFile("gameFiles/notes.txt", "x");                // like no entry at all
#ifndef _WIN32
  // Another case is another file here (on Windows the very same one).
  writeFile("gameFiles/Text/menu/menu_10.txt", "x");
  writeFile("gameFiles/text/menu/menu_11.TXT", "x");
#endif
  for (int i = 0; i < 25; ++i) writeFile("gameFiles/old/f" + std::to_string(100 + i), "x");
  CapturedRepack run = runRepackKept();
  EXPECT_EQ(run.status, 0) << run.err;
  // The files listed, each with the entry it most likely misspells: those
  // first, in order, then the others.
  std::vector<std::pair<std::string, std::string>> listed;
  for (const RunOutcome& o : run.of(RunEvent::UnnamedFile)) listed.emplace_back(o.path, o.name);
  using Listed = std::pair<std::string, std::string>;
#ifndef _WIN32
  const int unnamed = 29;
  const std::vector<Listed> misspelt = {
      {"gameFiles/Text/menu/menu_10.txt", "text/menu/menu_10.txt"},
      {"gameFiles/text/menu/menu12.txt", "text/menu/menu_12.txt"},
      {"gameFiles/text/menu/menu_11.TXT", "text/menu/menu_11.txt"}};
#else
  const int unnamed = 27;
  const std::vector<Listed> misspelt = {
      {"gameFiles/text/menu/menu12.txt", "text/menu/menu_12.txt"}};
#endif
  ASSERT_EQ(run.of(RunEvent::Unnamed).size(), 1u) << run.err;
  EXPECT_EQ(run.of(RunEvent::Unnamed)[0].severity, Severity::Warning);
  EXPECT_EQ(run.of(RunEvent::Unnamed)[0].count, unnamed);
  ASSERT_EQ(listed.size(), 20u);
  EXPECT_EQ(std::vector<Listed>(listed.begin(), listed.begin() + misspelt.size()), misspelt);
  EXPECT_EQ(listed[misspelt.size()], Listed("gameFiles/notes.txt", ""));
  ASSERT_EQ(run.of(RunEvent::MoreUnnamed).size(), 1u);
  EXPECT_EQ(run.of(RunEvent::MoreUnnamed)[0].count, unnamed - 20);
  EXPECT_EQ(figuresOf(run.report), (Figures{1, 3, 0, 0, 0}));

  // Left out on request.
  run = runRepackKeptWith({.quietUnnamed = true});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.of(RunEvent::Unnamed).empty());
  EXPECT_TRUE(run.of(RunEvent::UnnamedFile).empty());
  EXPECT_EQ(figuresOf(run.report), (Figures{0, 0, 1, 0, 0}));
}

// An index large enough to be told apart on several threads finds what a
// run that asks each name in turn finds (one that leaves the unnamed files
// out lists each folder when a name first needs it), the entries at the
// ends of the parts included.
TEST_F(RunTest, LargeIndexFindsWhatEachNameAskedInTurnFinds) {
  std::vector<fixture::DirRecord> dirs;
  for (int d = 0; d < 60; ++d) {
    dirs.push_back({"d" + std::to_string(d) + "/", {}});
    for (int f = 0; f < 100; ++f) dirs.back().files.push_back({"f" + std::to_string(f), 0, 0});
  }
  writeFile(kArchive, fixture::archive(dirs));
  std::vector<std::string> found = {"d0/f0",   "d7/f99", "d29/f99", "d30/f0",
                                    "d44/f44", "d45/f0", "d59/f99"};
  writeFile("gameFiles/d7/other", "x");  // a folder of files no entry names
  writeFile("gameFiles/d8/f1/f1", "x");  // a folder where an entry's file would be
#ifndef _WIN32
  // A folder by a link, which the listing of the tree does not walk into.
  writeFile("elsewhere/f3", "x");
  std::filesystem::create_directory_symlink("../elsewhere", "gameFiles/d40");
  found.insert(found.begin() + 4, "d40/f3");  // in index order
#endif
  std::string want = "Add files\n";
  for (const std::string& name : found) {
    writeFile("gameFiles/" + name, name);
    want += "adding gameFiles/" + name + "\n";
    if (name == "d7/f99") want += "adding gameFiles/d8/f1\n";  // and skipped
  }
  std::filesystem::copy_file(kArchive, "asked.cfsi");
  CapturedRepack run = runRepackKept();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, want);
  int64_t bytes = 0;
  for (const std::string& name : found) bytes += static_cast<int64_t>(name.size());
  EXPECT_EQ(figuresOf(run.report), (Figures{static_cast<long>(found.size()), bytes, 0, 0, 1}));
  CapturedRun asked = runRepackWith({.quietUnnamed = true}, "asked.cfsi");
  EXPECT_EQ(asked.out, run.out);
  EXPECT_SAME_BYTES(readFile("asked.cfsi"), archiveBytes());
  for (const std::string& name : found) EXPECT_EQ(fixture::dataOf(kArchive, name), name);
}

TEST_F(RunTest, RunThatFindsNothingSaysWhy) {
  const struct {
    const char* what;
    std::vector<std::string> files;  // under the working folder
    std::vector<RunEvent> warnings;  // what the run warns of
  } cases[] = {
      {"no gameFiles/ at all", {}, {RunEvent::NoGameFiles}},
      {"gameFiles/ is a file", {"gameFiles"}, {RunEvent::NoGameFiles}},
      {"names the index does not hold",
       {"gameFiles/D/F.txt", "gameFiles/D/sub/x"},
       {RunEvent::NoneNamed}},
      {"emptied once applied", {"gameFiles/D/"}, {}},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all("gameFiles");
    for (const std::string& f : c.files) {
      if (f.back() == '/') {
        std::filesystem::create_directories(f);
      } else {
        writeFile(f, "x");
      }
    }
    CapturedRepack run = runRepackKept();
    EXPECT_EQ(run.status, 0) << c.what;
    EXPECT_EQ(run.out, "Add files\n") << c.what;
    std::vector<RunEvent> warned;
    for (const RunOutcome& o : run.outcomes) {
      if (o.severity == Severity::Warning) warned.push_back(o.event);
    }
    EXPECT_EQ(warned, c.warnings) << c.what << ": " << run.err;
    if (c.warnings == std::vector<RunEvent>{RunEvent::NoneNamed}) {
      EXPECT_EQ(run.of(RunEvent::NoneNamed)[0].count, 2) << c.what;
      EXPECT_EQ(run.of(RunEvent::UnnamedFile).size(), 2u) << c.what;
    }
    if (c.warnings.empty()) {
      EXPECT_EQ(run.err, "") << c.what;
    }
    EXPECT_SAME_BYTES(archiveBytes(), e.bytes) << c.what;
  }
}

#ifndef _WIN32
// Regression: a lookup that failed for another reason than "not there" was
// taken as absence, and the run exited 0 without the replacement.
// A lookup that fails is an error (exit 1); one of a name that no file can
// have is a warning (exit 0 where nothing else fails).
TEST_F(RunTest, LookupThatFailsIsAnError) {
  std::filesystem::create_directories("gameFiles/D");
  std::filesystem::create_symlink("F", "gameFiles/D/F");        // a loop
  std::filesystem::create_symlink("missing", "gameFiles/D/G");  // dangling
  writeFile(kArchive, fixture::archive({{"D/", {{"F", 0, 1}, {"G", 0, 1}}},
                                        {std::string(200, 'd'), {{std::string(200, 'f'), 0, 1}}},
                                        {"E/", {{"H", 0, 1}}}},
                                       std::string(16, 'x')));
  std::string before = archiveBytes();
  writeFile("gameFiles/E/H", "fine");
  CapturedRun run = runRepack();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "Add files\nadding gameFiles/E/H\n");  // nothing else was found
  EXPECT_THAT(run.err,
              HasSubstr("repack: error: gameFiles/D/F: cannot look it up: Too many levels of "
                        "symbolic links; the entry is left unchanged"));
  // A name no file can have is no error of this run: every run would fail
  // on it.
  EXPECT_THAT(run.err, HasSubstr("repack: warning: skipped the entry \"" + std::string(200, 'd') +
                                 std::string(200, 'f') +
                                 "\": no file can have its name here (File name too long)"));
  EXPECT_THAT(run.err, ::testing::Not(HasSubstr("error: gameFiles/ddd")));
  EXPECT_THAT(run.err,
              HasSubstr("repack: warning: gameFiles/D/G: a symbolic link whose target is not "
                        "there; the entry is left unchanged"));
  EXPECT_EQ(archiveBytes().size(), before.size() + 16);  // E/H went in all the same
}

// Regression: control bytes of a name reached the terminal raw.
TEST_F(RunTest, ControlBytesInNamesAreEscapedOnStdout) {
  writeFile(kArchive, fixture::archive({{"D/", {{"a\x1b]0;x\x07\nb", 0, 1}, {"win\\name", 0, 1}}}},
                                       std::string(16, 'x')));
  writeFile("gameFiles/D/a\x1b]0;x\x07\nb", "x");
  writeFile("gameFiles/D/win\\name", "y");
  CapturedRun run = runRepack();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "Add files\nadding gameFiles/D/a\\x1B]0;x\\x07\\x0Ab\nadding gameFiles/D/win\\name\n");
}
#endif

// A rerun costs what changed: a replacement that holds exactly its entry's
// bytes is announced and left alone.
TEST_F(RunTest, UnchangedReplacementsAreNotAppendedAgain) {
  // F holds 3 bytes of 0xEE at sector 0, G 4 at sector 1, H 5 at sector 2.
  const struct {
    const char* what;
    std::string bytes;  // the replacement for D/G
    bool unchanged;
  } cases[] = {
      {"the same bytes", std::string(4, '\xEE'), true},
      {"one byte different", "\xEE\xEE\xEE\x01", false},
      {"the same size, other bytes", "abcd", false},
      {"a byte longer", std::string(5, '\xEE'), false},
      {"a byte shorter", std::string(3, '\xEE'), false},
  };
  for (const auto& c : cases) {
    writeFile(kArchive, e.bytes);
    writeFile("gameFiles/D/G", c.bytes);
    faults::reset();
    CapturedRepack run = runRepackKept();
    EXPECT_EQ(run.status, 0) << c.what;
    EXPECT_EQ(run.out, "Add files\nadding gameFiles/D/G\n") << c.what;
    if (c.unchanged) {
      EXPECT_SAME_BYTES(archiveBytes(), e.bytes) << c.what;
      EXPECT_EQ(faults::count(FileOp::Write), 0) << c.what;
      EXPECT_EQ(figuresOf(run.report), (Figures{0, 0, 1, 0, 0})) << c.what;
    } else {
      EXPECT_EQ(archiveBytes().size(), e.bytes.size() + 16) << c.what;
      EXPECT_EQ(figuresOf(run.report),
                (Figures{1, static_cast<int64_t>(c.bytes.size()), 0, 0, 0}))
          << c.what;
    }
  }

  // An entry whose data lies past the end of the archive is never
  // unchanged, even where the bytes it would name are the file's (repack
  // refuses such an archive; unpack --list shows what it would do).
  std::string cut = e.bytes.substr(0, 0x130 + 2);  // G's 4 bytes at 0x130 are cut to 2
  writeFile(kArchive, cut);
  writeFile("gameFiles/D/G", std::string(4, '\xEE'));
  CapturedRun run = runList();
  EXPECT_THAT(run.out, HasSubstr("D/G\t4\t304\treplaced\t"));

  // Duplicate records are judged each on its own fields: the second still
  // points at its old data.
  writeFile(kArchive, fixture::archive({{"D/", {{"F", 0, 4}, {"F", 1, 4}}}},
                                       std::string(16, 'x') + "same" + std::string(12, '\0')));
  writeFile("gameFiles/D/F", "same");
  CapturedRepack twice = runRepackKept();
  EXPECT_EQ(twice.status, 0);
  EXPECT_EQ(figuresOf(twice.report), (Figures{1, 4, 1, 0, 0}));
  Archive a(faults::fileSystem());
  ASSERT_TRUE(fixture::openAndLoad(a, kArchive).ok());
  EXPECT_EQ(a.entries()[0].offset, 2u);  // the new copy
  EXPECT_EQ(a.entries()[1].offset, 1u);  // already held "same"
}

// A run that cannot fit on the disk does not start: nothing appended, no
// field changed.
TEST_F(RunTest, RunThatDoesNotFitIsRefusedFirst) {
  std::string found = e.bytes;
  found.resize(0x2A5, '\xEE');                     // 11 bytes of fill up to 0x2B0
  writeFile("gameFiles/D/F", pattern(0x25, 'a'));  // 48 bytes once padded
  writeFile("gameFiles/E/H", pattern(16, 'c'));    // 16
  // The fill, the two files, and the journal that records them: its
  // header, the run's record and its two fields, each with its file and
  // the entry's original (its name, "D/F" and "E/H", and fingerprint).
  // Each field also says what fed it: its layer, gameFiles, the file's full
  // path and the fingerprint of the data.
  const uint32_t v = layout::kJournalVersion;
  const int64_t fed = 4 + layout::kFingerprintSize + 2 + 9 +
                      static_cast<int64_t>((std::filesystem::current_path() / "gameFiles/D/F").string().size());
  const int64_t journal =
      layout::journalHeaderSize(v, 0) + layout::recordFixedSize(v) +
      2 * (layout::fieldChangeSize(v) + 4 + layout::kSourceSize + 4 + layout::kFingerprintSize +
           3 + fed);
  const int64_t needed = 11 + 48 + 16 + journal;
  for (int64_t available : {needed - 1, needed}) {
    writeFile(kArchive, found);
    faults::reset();
    faults::pretendFreeSpace(available);
    CapturedRepack run = runRepackKept();
    faults::reset();
    if (available < needed) {
      EXPECT_EQ(run.status, 1);
      ASSERT_EQ(run.of(RunEvent::NoSpace).size(), 1u) << run.err;
      const RunOutcome refused = run.of(RunEvent::NoSpace)[0];
      EXPECT_EQ(refused.severity, Severity::Error);
      EXPECT_EQ(refused.status.code(), Status::Code::NoSpace);
      EXPECT_EQ(refused.archive, kArchive);
      EXPECT_EQ(refused.bytes, needed);
      EXPECT_EQ(refused.total, needed - 1);
      EXPECT_EQ(run.told(Severity::Error), 1);
      EXPECT_EQ(figuresOf(run.report), (Figures{0, 0, 0, 2, 0}));
      EXPECT_EQ(run.report.grewBy, 0);
      EXPECT_SAME_BYTES(archiveBytes(), found);
    } else {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(archiveBytes().size(), found.size() + static_cast<size_t>(needed - journal));
    }
  }
}

// Regression: an empty file or a refused special file was announced and
// then counted nowhere. Every file announced is counted once.
TEST_F(RunTest, SummaryCountsEachOutcome) {
  writeFile(kArchive, fixture::archive({{"D/", {{"a", 0, 4}, {"b", 1, 4}, {"c", 2, 4}}},
                                        {"E/", {{"d", 3, 4}, {"e", 4, 4}}}},
                                       std::string(80, '\xEE')));
  writeFile("gameFiles/D/a", pattern(0x25, 'a'));                // added
  writeFile("gameFiles/D/b", std::string(4, '\xEE'));            // unchanged
  writeFile("gameFiles/D/c", "");                                // skipped: empty
  std::filesystem::create_directories("gameFiles/E/d");          // skipped: not a regular file
  std::filesystem::create_hard_link(kArchive, "gameFiles/E/e");  // failed: the archive itself
  // A second name of the archive's file.
  CapturedRepack run = runRepackKeptWith({.journalHere = true});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(figuresOf(run.report), (Figures{1, 37, 1, 1, 2}));
  EXPECT_EQ(run.report.grewBy, 48);
  // The summary, last, says the same.
  ASSERT_FALSE(run.outcomes.empty());
  EXPECT_EQ(run.outcomes.back().event, RunEvent::Summary);
  EXPECT_EQ(figuresOf({.counts = run.outcomes.back().counts}), figuresOf(run.report));
  EXPECT_EQ(run.outcomes.back().bytes, 48);
  // The figures add up to the files announced.
  EXPECT_EQ(static_cast<long>(run.of(RunEvent::Adding).size()), 1 + 1 + 1 + 2);
  EXPECT_EQ(run.report.counts.found, 1 + 1 + 1 + 2);
  // Nothing found, nothing summed up.
  std::filesystem::remove_all("gameFiles");
  run = runRepackKept();
  EXPECT_TRUE(run.of(RunEvent::Summary).empty());
  EXPECT_THAT(run.err, ::testing::Not(HasSubstr("added")));
}

// Regression: a replacement rewritten while it was copied was committed as
// a mixture of its two versions, and one that grew was committed at its
// new size, which the space check never counted. A file that is not the
// one measured is not committed; the rest of the run goes on.
TEST_F(RunTest, ReplacementChangedWhileCopiedIsNotCommitted) {
  const std::string big = pattern(3 << 20, 'f');  // three copy blocks
  auto later = [](const char* path) {
    // Another second on the clock: a write within the clock's tick would
    // not show in the time, and this test must not depend on the tick.
    std::filesystem::last_write_time(
        path, std::filesystem::last_write_time(path) + std::chrono::seconds(1));
  };
  const struct {
    const char* what;
    const char* changed;  // the file another program writes to
    std::function<void()> write;
  } cases[] = {
      {"its first 64 KiB rewritten in place", "gameFiles/D/F",
       [&] {
         std::string now = big;
         now.replace(0, 64 << 10, std::string(64 << 10, 'X'));
         writeFile("gameFiles/D/F", now);
         later("gameFiles/D/F");
       }},
      {"grown", "gameFiles/D/F", [&] { writeFile("gameFiles/D/F", big + big); }},
      {"cut to 6 bytes", "gameFiles/D/F", [&] { writeFile("gameFiles/D/F", "6bytes"); }},
      // H changes after it was found and measured, before its own copy.
      {"the next one emptied", "gameFiles/E/H", [&] { writeFile("gameFiles/E/H", ""); }},
      {"the next one rewritten", "gameFiles/E/H",
       [&] {
         writeFile("gameFiles/E/H", "HHHHH");
         later("gameFiles/E/H");
       }},
  };
  for (const auto& c : cases) {
    writeFile(kArchive, e.bytes);
    std::filesystem::remove(std::string(kArchive) + ".journal");
    writeFile("gameFiles/D/F", big);
    writeFile("gameFiles/E/H", "hhhhh");
    faults::reset();
    faults::beforeRead("gameFiles/D/F", 2, c.write);  // inside F's copy
    CapturedRepack run = runRepackKept();
    faults::reset();
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_EQ(run.subjects(RunEvent::ChangedWhileCopied), std::vector<std::string>{c.changed})
        << c.what << run.err;
    EXPECT_EQ(run.told(Severity::Error), 1) << c.what;
    EXPECT_EQ(run.report.counts.added, 1) << c.what;
    EXPECT_EQ(run.report.counts.failed, 1) << c.what;
    // The changed one keeps its old fields, the other points at its data.
    Archive a(faults::fileSystem());
    ASSERT_TRUE(fixture::openAndLoad(a, kArchive, File::Access::Read).ok());
    const bool fChanged = std::string(c.changed) == "gameFiles/D/F";
    const IndexEntry& kept = a.entries()[fChanged ? 0 : 2];
    const IndexEntry& added = a.entries()[fChanged ? 2 : 0];
    EXPECT_EQ(kept.offset, fChanged ? 0u : 2u) << c.what;
    const std::string bytes = archiveBytes();
    EXPECT_EQ(bytes.substr(static_cast<size_t>(a.dataPosition(added)), added.size),
              fChanged ? "hhhhh" : big)
        << c.what;
    // Nothing of the changed file's copy stays behind.
    EXPECT_EQ(bytes.size(), e.bytes.size() + (fChanged ? 16 : big.size())) << c.what;
  }
}

TEST_F(RunTest, ProgressOnlyOnATerminal) {
  writeFile("gameFiles/D/F", pattern(3 << 20, 'a'));
  for (bool terminal : {false, true}) {
    writeFile(kArchive, e.bytes);
    CapturedRun run = captured(
        "repack",
        [&](Console& console) {
          console.setProgressAbove(1 << 20);  // a few hundred MiB in a real run
          (void)repackOn(console);
        },
        terminal);
    EXPECT_EQ(run.err.find('\r') != std::string::npos, terminal) << run.err;
    if (terminal) {
      EXPECT_THAT(run.err, HasSubstr("\rrepack: 1 of 3 MiB"));
      EXPECT_THAT(run.err, HasSubstr(", gameFiles/D/F"));
      // The final sync has its own line, cleared before the summary.
      EXPECT_THAT(run.err, HasSubstr("\rrepack: syncing to disk"));
      EXPECT_THAT(run.err, HasSubstr(" \rrepack: 1 added"));
    }
  }
}

TEST_F(RunTest, DuplicateRecordsAreEachReplaced) {
  writeFile(kArchive, fixture::archive({{"D/", {{"F", 0, 1}, {"F", 0, 1}}}}, std::string(16, 'x')));
  writeFile("gameFiles/D/F", "twice");
  CapturedRun run = runRepack();
  EXPECT_EQ(run.out, "Add files\nadding gameFiles/D/F\nadding gameFiles/D/F\n");
  Archive a(faults::fileSystem());
  ASSERT_TRUE(fixture::openAndLoad(a, kArchive).ok());
  ASSERT_EQ(a.entries().size(), 2u);
  EXPECT_EQ(a.entries()[0].offset, 1u);  // after the sector of old data
  EXPECT_EQ(a.entries()[1].offset, 2u);
  EXPECT_EQ(a.entries()[1].size, 5u);
}

// Regression: a field could point at data that a crash would lose.
TEST_F(RunTest, FieldsAreWrittenOnlyAfterTheDataIsSynced) {
  writeFile("gameFiles/D/F", pattern(0x25, 'a'));
  writeFile("gameFiles/E/H", pattern(7, 'c'));
  const std::string appended =
      pattern(0x25, 'a') + std::string(11, '\0') + pattern(7, 'c') + std::string(9, '\0');
  std::string both = e.bytes + appended;
  both.replace(e.fieldsF, 8, fields(0x18, 0x25));
  both.replace(e.fieldsH, 8, fields(0x1B, 7));

  // The writes of a whole run: the last two are the fields'.
  const std::string journalPath = std::string(kArchive) + ".journal";
  faults::reset();
  faults::recordOperations();
  ASSERT_EQ(runRepack().status, 0);
  const long writes = faults::count(FileOp::Write);
  EXPECT_EQ(faults::commitOutOfOrder(kArchive, journalPath, 0x120), "");

  const struct {
    const char* what;
    FileOp op;
    long n;
    std::string want;     // the archive afterwards
    RunEvent error;       // what the run tells of it
    const char* subject;  // the entry's file it names, if any
    long syncs;           // made by the run
  } cases[] = {
      // Syncs of a run with a new journal: its header and its folder, the
      // data, the record, the fields.
      // The data's sync fails: no field is touched, the data is cut off
      // again, and the new journal, which records nothing, goes (its
      // folder synced).
      {"the data's sync fails", FileOp::Sync, 3, e.bytes, RunEvent::NoEntryChanged, "", 4},
      // A run is whole or nothing: the fields written so far and the one
      // that failed get their old bytes back, the run's record leaves the
      // journal, the data is cut off, and the journal, now empty, goes
      // (syncs: five up to the record, the fields put back, the journal
      // cut back to its header, the journal's removal).
      {"the first field's write fails halfway", FileOp::Write, writes - 1, e.bytes,
       RunEvent::FieldNotWritten, "gameFiles/D/F", 7},
      {"the second field's write fails", FileOp::Write, writes, e.bytes,
       RunEvent::FieldNotWritten, "gameFiles/E/H", 7},
      // The fields are written; the run says it failed.
      {"the last sync fails", FileOp::Sync, 5, both, RunEvent::NotDurable, "", 5},
  };
  for (const auto& c : cases) {
    writeFile(kArchive, e.bytes);
    std::filesystem::remove(journalPath);
    faults::reset();
    faults::arm(c.op, c.n);
    CapturedRepack run = runRepackKept();
    EXPECT_EQ(run.status, 1) << c.what;
    // That one error, told as the failure of the sync or the write.
    std::vector<RunOutcome> errors;
    for (const RunOutcome& o : run.outcomes) {
      if (o.severity == Severity::Error) errors.push_back(o);
    }
    ASSERT_EQ(errors.size(), 1u) << c.what << run.err;
    EXPECT_EQ(errors[0].event, c.error) << c.what << run.err;
    EXPECT_EQ(errors[0].subject, c.subject) << c.what;
    EXPECT_THAT(errors[0].status.message(), HasSubstr("injected fault")) << c.what;
    EXPECT_EQ(run.report.counts.failed, c.want == both ? 0 : 2) << c.what;
    EXPECT_EQ(run.report.counts.added, c.want == both ? 2 : 0) << c.what;
    EXPECT_SAME_BYTES(archiveBytes(), c.want) << c.what;
    EXPECT_EQ(faults::count(FileOp::Sync), c.syncs) << c.what;
    EXPECT_EQ(std::filesystem::exists(journalPath), c.want != e.bytes) << c.what;
  }
}

// Regression: the run reported success when its progress could not be shown.
TEST_F(RunTest, UnwritableOutputFailsTheRunButNotItsChanges) {
  writeFile("gameFiles/D/F", "new");
  writeFile("readonly", "");
  std::FILE* out = std::fopen("readonly", "rb");  // every write to it fails
  std::FILE* err = std::fopen(".err", "w+b");
  Console console(out, err, "repack");
  (void)repackOn(console);
  std::fclose(out);
  EXPECT_TRUE(console.failed());
  console.reportOutFailure();
  EXPECT_THAT(drain(err), HasSubstr("cannot write to standard output"));
  EXPECT_EQ(archiveBytes().size(), e.bytes.size() + 16);
}

}  // namespace
