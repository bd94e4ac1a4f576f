// The journal of an archive: what each run of repack changed (the layout is
// in layout.h), so that runs can be undone and a run that a crash or a
// power loss cut short is finished or dropped at the start of the next.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/file.h"
#include "archive/layout.h"
#include "archive/status.h"

// One 8-byte field that a run wrote: where, what it held, what it holds.
struct FieldChange {
  int64_t position = 0;
  uint8_t before[layout::kFieldsSize] = {};
  uint8_t after[layout::kFieldsSize] = {};
};

struct JournalRecord {
  enum class Kind : uint32_t { Run = 1, Undo = 2, Restore = 3 };
  Kind kind = Kind::Run;
  int64_t lengthBefore = 0;  // the archive's, before the run
  int64_t lengthAfter = 0;   // and after it
  std::vector<FieldChange> fields;
};

class Journal {
 public:
  // Where the journal of the archive at archivePath lives.
  static std::string pathFor(const std::string& archivePath) { return archivePath + ".journal"; }

  // Reads the journal at path: NotFound when there is none, Corrupt when
  // its header is not a journal's. Records end at the first one whose size
  // or CRC-32 does not hold: a torn tail.
  Status load(const std::string& path);
  // The same from the journal's bytes (the fuzzer's way in).
  Status parse(const std::string& path, const std::string& bytes);

  bool exists() const { return exists_; }
  const std::string& path() const { return path_; }
  int64_t originalLength() const { return originalLength_; }
  const std::vector<JournalRecord>& records() const { return records_; }
  bool tornTail() const { return fileLength_ > validEnd_; }

  // Appends a record and puts it on stable storage. Where there is no
  // journal yet, it is created with its header (originalLength) first, and
  // its folder is synced so that the new name survives a power loss too.
  Status append(const JournalRecord& record, int64_t originalLength);
  // Keeps the first n records only, a torn tail dropped, durably.
  Status keepFirst(size_t n);
  // Removes the journal, durably.
  Status remove();
  // Renames the journal to <path>.stale, or .stale.2 and on where that is
  // taken; *to says where it went. It is never deleted.
  Status setAside(std::string* to);

 private:
  std::string path_;
  bool exists_ = false;
  int64_t originalLength_ = 0;
  std::vector<JournalRecord> records_;
  std::vector<int64_t> starts_;  // where each record starts
  int64_t validEnd_ = 0;         // the end of the last whole record
  int64_t fileLength_ = 0;
};
