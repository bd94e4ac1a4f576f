// Which file a file is, and what it is at a moment: its identity (device
// and inode, or a Windows file index) and its stamp (identity, size and two
// times), by which a rerun tells a replacement it copied before from one
// written to since; and the clock that file times are read in.
#pragma once

#include <cstdint>

// Which file an open file is, whatever name it was opened by.
struct FileIdentity {
  uint64_t device = 0;  // the volume's serial number on Windows; 0 in a Windows stamp
  uint64_t file = 0;    // the inode; the file index on Windows
  bool operator==(const FileIdentity&) const = default;
};

// What a file is at a moment: which file, how long, when last written and
// when last changed in any way (its data, its name, its rights: the
// system sets this time itself, and no program can set it back). A
// replacement whose stamp changed between two moments was written to in
// between. On Windows a stamp's identity holds the file's index but not
// its volume (see stampOfHandle): the index, the size and two times of
// 100 ns are taken together as one file.
struct FileStamp {
  FileIdentity identity;
  int64_t size = 0;
  int64_t modified = 0;  // in ticks of the file clock
  int64_t changed = 0;   // ctime; ChangeTime on Windows
  bool operator==(const FileStamp&) const = default;
};

// The clock of file times: nanoseconds since 1970 on POSIX systems, 100 ns
// ticks since 1601 on Windows.
int64_t fileClockNow();
extern const int64_t kFileClockTicksPerSecond;
