// The archive handle: opens an archive, loads its index into IndexEntry
// records, appends data on sector boundaries and rewrites index fields for
// the run, and reads entries' data back for unpack.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/blocks.h"
#include "archive/file.h"
#include "archive/file_system.h"
#include "archive/fingerprint.h"
#include "archive/layout.h"
#include "archive/status.h"

// One file record of the index. Its name (the name of its directory record
// and its own, joined with nothing between them, as repack and unpack use
// it) lies in the names of its Index.
struct IndexEntry {
  uint32_t offset = 0;   // sectors from the data area's start
  uint32_t size = 0;     // data length in bytes
  int64_t indexPos = 0;  // position of the offset field; the size field follows
  size_t nameAt = 0;     // where its name starts in Index::names
  uint16_t dirNameLength = 0;
  uint16_t nameLength = 0;  // the directory's name and its own
  uint32_t dirRecord = 0;   // which directory record of the index it is in, from 0

  EntryFields fields() const { return {offset, size}; }
};

// Where the index loader reads from: an archive on disk, or bytes in memory
// for the fuzzer and the tests (tests/memory_source.h).
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to len bytes at pos; *got is less than len only at the end.
  virtual Status readAt(int64_t pos, void* buf, size_t len, size_t* got) = 0;
};

// What an index holds: its entries in index order and where it ends.
struct Index {
  std::vector<IndexEntry> entries;
  std::string names;      // every entry's name, one after another
  int64_t end = 0;        // the byte after the closing record
  int64_t dataStart = 0;  // the first sector boundary at or after end
  // Where the data of the entry that reaches furthest ends, as loaded;
  // dataStart where no entry has data.
  int64_t dataEnd = 0;

  std::string_view nameOf(const IndexEntry& entry) const {
    return std::string_view(names).substr(entry.nameAt, entry.nameLength);
  }
  std::string_view dirNameOf(const IndexEntry& entry) const {
    return nameOf(entry).substr(0, entry.dirNameLength);
  }

  // Where an entry's data starts in the archive.
  int64_t dataPosition(const IndexEntry& entry) const {
    return dataStart + layout::kSectorSize * static_cast<int64_t>(entry.offset);
  }
};

// Loads a whole index from source: Corrupt, naming the byte where it is
// cut, when the bytes end before the index does; the read's own failure
// when a read fails. On failure *index holds no entries.
Status loadIndex(ByteSource& source, Index* index);

class Archive {
 public:
  // Works on the disk through fs, and so do the journal, the scan and the
  // extraction that work with it.
  explicit Archive(FileSystem& fs) : fs_(fs) {}
  FileSystem& fileSystem() const { return fs_; }

  // Opens the archive at path for reading and writing under an exclusive
  // lock, or for reading only under a shared one, without loading
  // anything: Busy when another process holds it.
  Status open(const std::string& path, File::Access access);
  // Loads the whole index. On failure entries() stays empty and nothing
  // has been written.
  Status loadIndex();
  void close() { file_.close(); }

  const std::string& path() const { return file_.name(); }
  const std::vector<IndexEntry>& entries() const { return index_.entries; }
  const Index& index() const { return index_; }
  int64_t dataStart() const { return index_.dataStart; }
  int64_t dataPosition(const IndexEntry& entry) const { return index_.dataPosition(entry); }
  std::string_view nameOf(const IndexEntry& entry) const { return index_.nameOf(entry); }
  // Whether the file of this identity is this archive (under any name);
  // mayBeArchive, for an identity whose device may be unknown (0).
  bool isArchive(const FileIdentity& identity) const { return identity == identity_; }
  bool mayBeArchive(const FileIdentity& identity) const {
    return identity.file == identity_.file &&
           (identity.device == 0 || identity.device == identity_.device);
  }

  // The archive's length in bytes.
  Status length(int64_t* length);
  // Where new data goes on an archive of length bytes: the first sector
  // boundary at or after its end, and never inside the index, whatever
  // state the archive is in. An archive shorter than its index (cut by
  // another program since it was loaded) takes nothing.
  Status appendPosition(int64_t length, int64_t* at) const;
  // Appends source's bytes at at, from an archive that was end bytes long
  // (at is appendPosition(end)), up to limit bytes: the gap before at is
  // zero-filled and the archive padded to the next sector boundary after
  // the data. *bytes counts the bytes of source appended; none appends
  // nothing, not even the gap. On failure the archive may hold part of the
  // copy: the caller cuts it back. fingerprinter, where given, is given
  // every byte appended of source.
  Status appendReplacement(File& source, int64_t end, int64_t at, int64_t limit, int64_t* bytes,
                           const std::function<void(int64_t)>& onCopied = {},
                           Fingerprinter* fingerprinter = nullptr);
  // Writes fields over the entry's fields at indexPos.
  Status writeFields(int64_t indexPos, const EntryFields& fields);
  Status sync();
  // Cuts the archive back to length, dropping bytes appended since.
  Status cutBack(int64_t length);

  // Whether the entry's data in an archive of length bytes is exactly the
  // bytes of source, a file of sourceSize bytes: never for data that lies
  // past the end. Compares sizes first, then blocks, and stops at the
  // first difference.
  Status holdsSameBytes(const IndexEntry& entry, File& source, int64_t sourceSize, int64_t length,
                        bool* same);
  // Whether size bytes at a and at b of the archive are the same.
  Status sameData(int64_t a, int64_t b, int64_t size, bool* same);
  // The bytes free on the archive's file system.
  Status freeSpace(int64_t* bytes) { return file_.freeSpace(bytes); }
  // The archive's own name, as its folder holds it (File::finalName),
  // whichever name it was opened by.
  Status finalName(std::string* name);
  // How many names the archive's file has (File::linkCount).
  Status linkCount(uint64_t* count);

  // The fingerprint of an entry's data in an archive of length bytes: an
  // error when the archive ends before the data does.
  Status fingerprintOf(const IndexEntry& entry, int64_t length, Fingerprint* fingerprint);
  // Reads up to len bytes of the archive at pos.
  Status read(int64_t pos, void* buf, size_t len, size_t* got);
  // Copies an entry's data into dest from its start: an error when the
  // archive ends before it does.
  Status copyEntry(const IndexEntry& entry, File& dest);
  // The same through a buffer of the caller's: several threads may copy
  // entries at once, each with its own (the archive's reads are positional).
  Status copyEntry(const IndexEntry& entry, File& dest, BlockBuffer& buffer);

 private:
  FileSystem& fs_;
  File file_;
  Index index_;
  FileIdentity identity_;
  BlockBuffer copyBuffer_;
  BlockBuffer compareBuffer_;
  // The archive's bytes from windowAt_ on (-1: none), as the last
  // fingerprint of a small entry read them. An append writes past them;
  // any other write forgets them.
  static constexpr int64_t kWindowSize = 64 << 10;
  BlockBuffer window_;
  int64_t windowAt_ = -1;
  int64_t windowLength_ = 0;
};
