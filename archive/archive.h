// The archive handle: opens an archive, loads its index into fileInfo
// records, and appends replacement data and rewrites index fields for the
// driver. Each write operation says whether it succeeded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/file.h"
#include "archive/status.h"

// One file record of the index, with the name of its directory record.
struct fileInfo {
  uint32_t offset = 0;   // sectors from the data area's start
  int64_t indexPos = 0;  // position of the offset field; the size field follows
  uint32_t size = 0;     // data length in bytes
  std::string dirName;
  std::string fileName;
};

// What copying one replacement file into the archive came to.
struct CopyResult {
  enum Outcome { Copied, NotRegular, Failed };
  Outcome outcome = Failed;
  int64_t count = 0;  // bytes copied from the replacement file
  int64_t end = 0;    // the archive's length after the copy, with any fill it wrote
  std::string message;
};

class QXBFunctionArchive {
 public:
  // How the archive was found when the handle was made.
  enum class State { Loaded, CannotOpen, Busy, Damaged };

  // Opens the archive for reading and writing under an exclusive lock (or
  // for reading only, under a shared one) and loads its whole index. On any
  // failure entries stays empty and loadError says why; nothing has been
  // written.
  explicit QXBFunctionArchive(std::string path, File::Access access = File::Access::Write);

  // Bytes from position to the next multiple of 16: 0 to 15, and 0 for a
  // negative position.
  static int64_t deltaHexaSector(int64_t position);

  // Where an entry's data starts in the archive.
  int64_t dataPosition(const fileInfo& record) const;

  // The archive's length in bytes.
  Status eof(int64_t* length);
  // Where new data goes on an archive of length bytes: the first sector
  // boundary at or after its end, and never inside the index, whatever
  // state the archive is in. An archive shorter than its index (cut by
  // another program since it was loaded) takes nothing.
  Status appendPosition(int64_t length, int64_t* at) const;
  // Appends the regular file at sourcePath at position at, zero-filling the
  // bytes from end up to at, and where it can in the same write, the bytes
  // after it up to the next sector boundary. A file that is not regular is
  // not read (NotRegular). A file of 2^31 bytes or more, or one that is
  // the archive itself under another name, fails before anything is written. On Failed the archive may hold part of the copy: the caller
  // cuts it back.
  CopyResult writeFile(const std::string& sourcePath, int64_t end, int64_t at);
  // Zero-fills from end, the archive's length, to the next sector boundary.
  Status fillSector(int64_t end);
  // Writes the record's offset and size over its fields at indexPos.
  Status modifIndex(const fileInfo& record);
  // Writes 8 bytes over a record's offset and size fields, as they stood.
  Status restoreFields(int64_t indexPos, const uint8_t* fields);
  Status sync();
  // Cuts the archive back to length, dropping bytes appended since.
  Status cutBack(int64_t length);
  void close();

  int64_t dataStart = 0;
  int64_t indexEnd = 0;  // the byte after the closing record
  File archiveStream;
  std::string archivePath;
  std::vector<fileInfo> entries;
  State state = State::CannotOpen;
  Status loadError;

 private:
  void readTable();

  File::Access access_;
  FileIdentity identity_;
  std::vector<uint8_t> copyBuffer_;
};
