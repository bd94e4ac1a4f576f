// The journal of an archive as data: what each run of repack changed, and
// the journal's bytes decoded and encoded (the layout is in layout.h). No
// file is read or written here: JournalFile (journal.h) does that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/file.h"
#include "archive/fingerprint.h"
#include "archive/layout.h"

// What an entry held before the journal's first run that replaced it: its
// name and the fingerprint of its data, by which a later run knows it in
// another version of the archive.
struct RecordedOriginal {
  std::string name;  // the index's bytes
  Fingerprint fingerprint;

  bool operator==(const RecordedOriginal&) const = default;
};

// Where the data an entry points at since a run came from: the layer that
// fed it ("gameFiles", or a mod's folder, "mods/NAME"), the file's full
// path as the run found it, and the data's fingerprint, by which a later
// run points another entry (or this one again) at the same bytes rather
// than append them twice.
struct FedFrom {
  std::string layer;
  std::string path;
  Fingerprint data;

  bool operator==(const FedFrom&) const = default;
};

// The fields of one entry that a run wrote: where, what they held, what
// they hold, the replacement file whose copy they point at, as it was when
// it was copied, and, the first time a run of the journal replaced the
// entry, its original (neither in a journal of version 1), and where its
// new data came from (runs of repack 1.2 on). A change whose fields stay
// as they were records only that another file, of the same bytes, feeds
// the entry now.
struct FieldChange {
  int64_t position = 0;
  EntryFields before;
  EntryFields after;
  std::optional<FileStamp> source{};
  std::optional<RecordedOriginal> original{};
  std::optional<FedFrom> fed{};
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

// An entry that a game's update changed while a file of gameFiles/ made
// from the earlier version replaced it: its name, the earlier original's
// fingerprint and when the update was found (on the file clock, as file
// times are). Carried from journal to journal in their headers (version 4)
// until a run copies a file written after foundAt into the entry. Only
// information: nothing is cut or put back on its account.
struct OutdatedEntry {
  std::string name;  // the index's bytes
  Fingerprint original;
  int64_t foundAt = 0;

  bool operator==(const OutdatedEntry&) const = default;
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
  // Version 4: the entries outdated when it began.
  std::vector<OutdatedEntry> outdated{};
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
// begun-at time and the set-aside name are written from version 3 on, the
// outdated entries from version 4 on.
std::string encodeJournalHeader(int64_t originalLength, uint32_t version,
                                const JournalBeginning& beginning = {});
std::string encodeJournalRecord(const JournalRecord& record, uint32_t version);
size_t journalRecordSize(uint32_t version, const JournalRecord& record);

// The entries of the header's outdated list that are outdated still: those
// into which no run the journal records (the last that fed each) copied a
// file written after the update was found. Empty unless reading is Whole.
std::vector<OutdatedEntry> stillOutdated(const JournalContents& journal);

// Seconds since 1970 UTC, now, and a day of them as YYYY-MM-DD.
int64_t secondsNow();
std::string dayOf(int64_t seconds);
