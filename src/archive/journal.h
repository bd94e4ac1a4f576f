// The journal of an archive: what each run of repack changed (the layout is
// in layout.h). This file reads and writes its bytes only; what they mean
// for an archive is decided by classifyJournal (journal_check.h), and only
// the transaction (transaction.h) writes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/file.h"
#include "archive/file_system.h"
#include "archive/fingerprint.h"
#include "archive/layout.h"
#include "archive/status.h"

// What an entry held before the journal's first run that replaced it: its
// name and the fingerprint of its data, by which a later run knows it in
// another version of the archive.
struct RecordedOriginal {
  std::string name;  // the index's bytes
  Fingerprint fingerprint;

  bool operator==(const RecordedOriginal&) const = default;
};

// The fields of one entry that a run wrote: where, what they held, what
// they hold, the replacement file whose copy they point at, as it was when
// it was copied, and, the first time a run of the journal replaced the
// entry, its original (neither in a journal of version 1).
struct FieldChange {
  int64_t position = 0;
  EntryFields before;
  EntryFields after;
  std::optional<FileStamp> source;
  std::optional<RecordedOriginal> original;
};

struct JournalRecord {
  // Outside: another program appended to the archive from lengthBefore to
  // lengthAfter, and pointed entries that no run recorded at what it
  // appended; a run that found it so records it first.
  enum class Kind : uint32_t { Run = 1, Undo = 2, Restore = 3, Outside = 4 };
  Kind kind = Kind::Run;
  int64_t lengthBefore = 0;  // the archive's, before the run
  int64_t lengthAfter = 0;   // and after it
  int64_t recordedAt = 0;    // when it was written, on the file clock; 0 in version 1
  std::vector<FieldChange> fields;
};

// How a journal of version 3 began: when (seconds since 1970 UTC), the
// fingerprint of the archive's bytes up to the end of its index then, and
// why that archive is not known to be the original, where it is not (the
// flags of layout.h, and the file name of a journal set aside then).
struct JournalBeginning {
  int64_t begunAt = 0;
  uint32_t flags = 0;
  Fingerprint index;
  std::string setAside;
};

// What a journal's file holds, as read.
struct JournalContents {
  enum class Reading {
    Absent,      // there is no journal
    Empty,       // a file of no bytes: a run was cut short as it made the journal
    Unreadable,  // something is there that could not be read as a file: problem says why
    Damaged,     // its bytes are not a whole journal: problem says where
    Whole,       // a header and whole records, a torn last record aside
  };
  Reading reading = Reading::Absent;
  std::string problem;  // for Unreadable and Damaged, in words
  uint32_t version = layout::kJournalVersion;
  int64_t originalLength = 0;
  // Version 3: how the journal began.
  JournalBeginning beginning;

  // Whether its header says that the archive it began on is not known to
  // be the original.
  bool marked() const { return !beginning.setAside.empty() || beginning.flags != 0; }
  std::vector<JournalRecord> records;
  std::vector<int64_t> starts;  // where each record starts
  int64_t validEnd = 0;         // the end of the last whole record
  int64_t fileLength = 0;

  // A last record cut short as it was written: a crash while its run was
  // being recorded, before any of its fields was written.
  bool tornTail() const { return reading == Reading::Whole && fileLength > validEnd; }
};

// Decodes a journal's bytes. Only a last record is ever torn: one that
// ends past the end of the bytes, or at their end with a CRC-32 that does
// not hold, or whose bytes are all zero. A record that fails anywhere else
// is damage.
JournalContents parseJournal(const std::string& bytes);

// The bytes of a journal's header, and of a record in a journal of
// version (the layout is in layout.h), and the size of a record. The
// begun-at time and the set-aside name are written from version 3 on.
std::string encodeJournalHeader(int64_t originalLength, uint32_t version,
                                const JournalBeginning& beginning = {});
std::string encodeJournalRecord(const JournalRecord& record, uint32_t version);
size_t journalRecordSize(uint32_t version, const JournalRecord& record);

// Seconds since 1970 UTC, now, and a day of them as YYYY-MM-DD.
int64_t secondsNow();
std::string dayOf(int64_t seconds);

// The journal's file at its path, on the disk that fs reaches. Its calls
// keep contents() in step with what is on disk.
class JournalFile {
 public:
  JournalFile() = default;
  JournalFile(FileSystem& fs, std::string path) : fs_(&fs), path_(std::move(path)) {}

  // Reads the journal at path() into contents(): a journal that is there
  // but cannot be read is Unreadable, with the system's reason, and so is
  // anything at its path that is not a file of its own (a symbolic link, a
  // folder).
  void load();
  const JournalContents& contents() const { return contents_; }
  const std::string& path() const { return path_; }
  // Whether a journal with a header is there (or anything that is not one):
  // an empty file is none yet.
  bool exists() const {
    return contents_.reading != JournalContents::Reading::Absent &&
           contents_.reading != JournalContents::Reading::Empty;
  }

  // Where a journal is written whole before it takes its name.
  std::string beginPath() const { return path_ + ".begin"; }

  // Creates the journal with its header, durably: written and synced under
  // beginPath(), then given its name (the folder synced), so that no kill
  // leaves a journal without its header. In place of the empty file that
  // load() found (a repack before 1.2.0 cut short as it made its journal,
  // or another program), the header says so. AlreadyExists where another
  // file is there.
  Status create(int64_t originalLength, JournalBeginning beginning);
  // Opens the journal for writing, to learn before a run that it can be
  // written.
  Status openForWriting();
  // Appends a record over any torn tail and puts it on stable storage; on
  // failure the journal is cut back to what it held.
  Status append(const JournalRecord& record);
  // Keeps the first n records only, a torn tail dropped, durably; with
  // none, the header stays.
  Status keepFirst(size_t n);
  // Removes the journal, durably.
  Status remove();
  // Renames the journal to <path>.stale, or .stale.2 and on where that is
  // taken (*to says where it went; it is never deleted), and puts a new one
  // in its place at once, whose header names it: begun then on an archive
  // of originalLength bytes.
  Status setAside(std::string* to, int64_t originalLength, JournalBeginning beginning);
  // Closes the file that openForWriting or create opened.
  void close() { file_.close(); }
  // Whether contents() were read from beginPath(), a journal begun that a
  // kill kept from taking its name; forgetBegun() takes them for what
  // path_ holds instead (the caller found they are not this archive's).
  bool begun() const { return pending_; }
  void forgetBegun();

 private:
  // What stands at path_ when a new journal takes its place: nothing, an
  // empty file (removed), or a journal (moved aside to asideTo).
  enum class Room { Free, Empty, Aside };
  // Writes header into beginPath(), durably, clears path_ as room says,
  // and gives the new journal its name there.
  Status putInPlace(const std::string& header, Room room, const std::string& asideTo = "");
  // Takes the journal written whole under beginPath() where path_ holds
  // nothing of a journal (over: absent, or an empty file).
  void adoptBegun(JournalContents::Reading over);

  FileSystem* fs_ = nullptr;
  std::string path_;
  JournalContents contents_;
  File file_;             // open for writing once openForWriting or create succeeded
  bool pending_ = false;  // contents_ were read from beginPath(), not yet in place
  JournalContents::Reading pendingOver_ = JournalContents::Reading::Absent;  // what path_ holds
};
