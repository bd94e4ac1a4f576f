/*
 * Builds small archives as byte strings, puts them on disk in scratch folders and reads them back
 * through Archive. Each builder feeds the next: index() lays out the records, archive() pads them
 * to a 16-byte sector and appends the data, and packed() and threeEntries() supply records whose
 * offsets count sectors from the start of that data. The builders check nothing, so a test can
 * describe entries that its data does not hold. The functions that inspect an archive by path open
 * it for reading only.
 */
#include "tests/fixture.h"
#include "tests/fault.h"
#include "tests/memory_source.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

namespace fixture {

Status openAndLoad(Archive& archive, const std::string& path, File::Access access) {
  Status s = archive.open(path, access);
  return s.ok() ? archive.loadIndex() : s;
}

std::string le32(uint32_t value) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

std::string index(const std::string& header, const std::vector<DirRecord>& dirs,
                  const std::string& closingName) {
  std::string out = header;
  for (const DirRecord& dir : dirs) {
    // Name lengths and the file count each take one byte, so 255 is the largest that fits; 256
    // would be stored as 0 and shift the meaning of all that follows.
    out += static_cast<char>(dir.name.size());
    out += dir.name;
    out += static_cast<char>(dir.files.size());
    for (const FileRecord& file : dir.files) {
      out += static_cast<char>(file.name.size());
      out += file.name;
      out += le32(file.offset);
      out += le32(file.size);
    }
  }
  out += static_cast<char>(closingName.size());
  out += closingName;
  out += '\0';
  return out;
}

std::string archive(const std::vector<DirRecord>& dirs, const std::string& data) {
  std::string out = index("\x01", dirs);
  // Sector 0 of the data starts here: an index of 17 bytes grows to 32, one of 16 stays as it is.
  out.resize((out.size() + 15) / 16 * 16, '\0');
  return out + data;
}

int64_t fieldsPosition(const std::string& archive, const std::string& name) {
  MemorySource source(archive);
  Index index;
  // An index that does not load gives -1 too, just as an absent name does.
  if (!loadIndex(source, &index).ok()) return -1;
  for (const IndexEntry& e : index.entries) {
    if (index.nameOf(e) == name) return e.indexPos;
  }
  return -1;
}

std::string packed(const Files& files, const std::string& folder) {
  DirRecord root{folder, {}};
  std::string data;
  for (const auto& [name, bytes] : files) {
    // The offset is taken before the bytes go in, while data still ends on a sector boundary.
    // Files of 3 and 20 bytes get sectors 0 and 1, and a third gets sector 3. The size recorded
    // leaves out the padding; an empty file takes no sector and shares its offset with the next.
    root.files.push_back(
        {name, static_cast<uint32_t>(data.size() / 16), static_cast<uint32_t>(bytes.size())});
    data += bytes;
    data.resize((data.size() + 15) / 16 * 16, '\0');
  }
  return archive({root}, data);
}

std::string threeEntries() {
  return archive({{"d/", {{"a", 0, 3}, {"b", 1, 3}, {"c", 2, 3}}}},
                 "AAA" + std::string(13, '\0') + "BBB" + std::string(13, '\0') + "CCC" +
                     std::string(13, '\0'));
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string dataOf(const std::string& path, const std::string& name) {
  Archive archive(faults::fileSystem());
  EXPECT_TRUE(openAndLoad(archive, path, File::Access::Read).ok());
  for (const IndexEntry& e : archive.entries()) {
    if (archive.nameOf(e) != name) continue;
    std::string bytes(e.size, '\0');
    size_t got = 0;
    EXPECT_TRUE(archive.read(archive.dataPosition(e), bytes.data(), bytes.size(), &got).ok());
    // A short read shortens the result, so missing data does not show up as zeros.
    bytes.resize(got);
    return bytes;
  }
  ADD_FAILURE() << name << ": no such entry";
  return {};
}

void copyTree(const fs::path& from, const fs::path& to) {
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(from)) {
    // A folder is visited before its contents, so each subfolder exists by the time its files are
    // copied; the folder to must already exist for files directly in from.
    const fs::path target = to / fs::relative(e.path(), from);
    if (e.is_directory()) {
      fs::create_directories(target);
    } else {
      fs::copy_file(e.path(), target, fs::copy_options::overwrite_existing);
    }
  }
}

void anotherToolRepoints(const std::string& path, const std::string& name) {
  std::string bytes = readFile(path);
  Archive archive(faults::fileSystem());
  ASSERT_TRUE(openAndLoad(archive, path, File::Access::Read).ok());
  bytes.resize((bytes.size() + 15) / 16 * 16, '\0');
  // Sectors count from dataStart(), not from the start of the file: with 96 padded bytes and data
  // from 48, the new sector is 3.
  const uint32_t sector =
      static_cast<uint32_t>((static_cast<int64_t>(bytes.size()) - archive.dataStart()) / 16);
  for (const IndexEntry& e : archive.entries()) {
    if (archive.nameOf(e) == name) {
      // Offset and size are overwritten in place, eight bytes for eight, so no other record moves.
      bytes.replace(static_cast<size_t>(e.indexPos), 8, le32(sector) + le32(16));
    }
  }
  archive.close();
  writeFile(path, bytes + std::string(16, 'T'));
}

std::string difference(const std::string& a, const std::string& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  if (i == a.size() && i == b.size()) return "";
  // Where one string is a prefix of the other, the shorter has no byte to show: "ab" and "abc"
  // differ at byte 2, "the end against 99".
  auto at = [i](const std::string& s) {
    return i < s.size() ? std::to_string(static_cast<unsigned char>(s[i])) : std::string("the end");
  };
  return "lengths " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
         ", first difference at byte " + std::to_string(i) + ": " + at(a) + " against " + at(b);
}

void writeFile(const fs::path& path, const std::string& bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

ScratchDir::ScratchDir() : previous_(fs::current_path()) {
  std::random_device rd;
  for (;;) {
    path_ = fs::temp_directory_path() / ("repack-test-" + std::to_string(rd()));
    // False means the name is taken, so another number is tried; other failures throw.
    if (fs::create_directory(path_)) break;
  }
  fs::current_path(path_);
}

ScratchDir::~ScratchDir() {
  // The working directory is moved out first, as some systems refuse to remove a folder in use.
  fs::current_path(previous_);
  std::error_code ec;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

std::string entriesOutside(const std::string& path) {
  Archive archive(faults::fileSystem());
  if (!openAndLoad(archive, path, File::Access::Read).ok()) return "(does not load)";
  int64_t length = 0;
  if (!archive.length(&length).ok()) return "(no length)";
  std::string names;
  for (const IndexEntry& e : archive.entries()) {
    // Data may end exactly at the end of the file: at 32 with length 40, size 8 fits and 9 is
    // named. Empty entries hold no data and are skipped.
    if (e.size > 0 && archive.dataPosition(e) + static_cast<int64_t>(e.size) > length) {
      names += std::string(archive.nameOf(e)) + " ";
    }
  }
  return names;
}

}  // namespace fixture
