// The journal's file beside an archive: read whole into its contents
// (journal_format.h), and written in the few ways that keep it whole on the
// disk at every step. What the contents mean for an archive is decided by
// classifyJournal (journal_check.h); only the writer (journal_writer.h)
// writes the journal, so its writes are reachable from there alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/file.h"
#include "archive/file_system.h"
#include "archive/journal_format.h"
#include "archive/status.h"

// The journal's file at its path, on the disk that fs reaches. Its calls
// keep contents() in step with what is on disk. Anyone may read it; its
// writes are the writer's alone.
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

  // Whether contents() were read from beginPath(), a journal begun that a
  // kill kept from taking its name; forgetBegun() takes them for what
  // path_ holds instead (the caller found they are not this archive's).
  // Neither writes.
  bool begun() const { return pending_; }
  void forgetBegun();

 private:
  // The one room that writes the journal (journal_writer.h).
  friend class JournalWriter;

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
