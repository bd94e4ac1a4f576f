// Small archives built in code, scratch folders and file helpers for tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive.h"

namespace fixture {

// Opens the archive at path and loads its index, as a run does.
Status openAndLoad(Archive& archive, const std::string& path,
                   File::Access access = File::Access::Write);

struct FileRecord {
  std::string name;
  uint32_t offset = 0;
  uint32_t size = 0;
};

struct DirRecord {
  std::string name;
  std::vector<FileRecord> files;
};

// The bytes of an archive: header (ending in 0x01), index, closing record
// with closingName; nothing after the closing record's file count.
std::string index(const std::string& header, const std::vector<DirRecord>& dirs,
                  const std::string& closingName = "");

// Little-endian bytes of a 32-bit value.
std::string le32(uint32_t value);

// index(...) zero-filled to the next multiple of 16, then data.
std::string archive(const std::vector<DirRecord>& dirs, const std::string& data = "");

// Where the fields of the entry called name (dirName + fileName) lie in the
// archive's bytes: its index loaded, the entry found by its name (-1 when
// none has it).
int64_t fieldsPosition(const std::string& archive, const std::string& name);

// An archive of one directory (with an empty name, or folder) whose
// entries (name, bytes) lie one after another from sector 0.
using Files = std::vector<std::pair<std::string, std::string>>;
std::string packed(const Files& files, const std::string& folder = "");

// An archive of one directory "d/" with entries a, b and c, three bytes
// each ("AAA", "BBB", "CCC"), one sector apart.
std::string threeEntries();

std::string readFile(const std::filesystem::path& path);

// What the entry called name holds in the archive at path (a test failure
// where none has that name).
std::string dataOf(const std::string& path, const std::string& name);

// Copies every file below from into the folder to, subfolders made as
// needed, over files of the same names (as a player copies a patch into a
// game folder; the library's recursive copy refuses folders already there
// on Windows).
void copyTree(const std::filesystem::path& from, const std::filesystem::path& to);

// Another program's edit of the archive at path, as any other mod tool
// makes it: 16 bytes appended on a sector boundary and the entry called
// name pointed at them.
void anotherToolRepoints(const std::string& path, const std::string& name);

// The names of the entries of the archive at path whose data lies past its
// end, each followed by a space: "" where there are none.
std::string entriesOutside(const std::string& path);

// "" when a and b are equal, else where they first differ: byte strings of
// a few MiB print badly in a failed EXPECT_EQ.
std::string difference(const std::string& a, const std::string& b);
void writeFile(const std::filesystem::path& path, const std::string& bytes);

// A fresh folder under the system's temporary folder that the test is run
// in: the constructor makes it the working directory, the destructor goes
// back and removes it.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path previous_;
  std::filesystem::path path_;
};

}  // namespace fixture

#define EXPECT_SAME_BYTES(a, b) EXPECT_EQ(fixture::difference((a), (b)), "")
