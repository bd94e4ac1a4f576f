// The journal protocol, in one place: the only code that writes an
// archive's journal, that cuts an archive back past data a run recorded,
// and that puts recorded fields back. Everything else asks it.
//
// Invariants, each kept by the function named:
//  (1) No field ever points at data that is not on stable storage: a run's
//      data is synced before its record is written, and its record before
//      its first field [commit].
//  (2) The journal, its header holding the archive's length, is on stable
//      storage (its folder synced too) before the first byte of a recorded
//      run is appended, so that whatever a run killed at any moment
//      appended is cut back by the next command [begin].
//  (3) Where a journal exists, a run that it cannot record appends
//      nothing: the journal is opened for writing before the first byte,
//      the space check counts its record, and a record that fails to be
//      written takes the run's data back with no field written [begin,
//      commit]. Only where there is no journal and none can be created
//      does a run go on unrecorded.
//  (4) Nothing is cut and no field is put back except by a plan of
//      classifyJournal, which proves that the journal describes this
//      archive and that the plan leaves every entry it does not write
//      pointing where it pointed [apply].
//  (5) An undo or a restore records its intent before its first write, so
//      that one cut short is finished by the next command; the journal
//      drops a record only after the archive is synced in the state the
//      shorter journal describes [undoLast, restoreAll, apply].
//  (6) A journal that is damaged, unreadable or stale is never a reason to
//      cut: it is refused, or set aside (never deleted) [setAside].
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/console.h"
#include "archive/journal.h"
#include "archive/journal_check.h"

class Transaction {
 public:
  // The archive is open (for writing, but for a transaction that only
  // reads the verdict) and its index loaded.
  explicit Transaction(Archive& archive) : archive_(archive) {}

  // Finds the archive's journal, beside its real file whatever path led
  // to it, and classifies it.
  Status open();
  const JournalVerdict& verdict() const { return verdict_; }
  const std::string& journalPath() const { return journal_.path(); }
  const JournalContents& journal() const { return journal_.contents(); }
  // Closes the journal's file, where a run left it open for writing.
  void closeJournal() { journal_.close(); }

  // Finishes what the verdict calls unfinished by its plan, then reads and
  // classifies again.
  Status finishCutShort();
  // Removes a journal none of whose runs is left in the archive (the
  // verdict Original, or Sound with no run): the original it kept is the
  // archive itself.
  Status dropJournal();
  // Moves an untrusted journal aside, as <journal>.stale (.stale.2 and on).
  Status setAside(std::string* to);

  // The bytes that a run adds to the journal: its header where there is
  // none yet, and run as a record.
  int64_t journalBytes(const JournalRecord& run) const;
  // Whether a run's change of the fields at position keeps the entry's
  // original: the first change of those fields in a journal that holds
  // originals.
  bool keepsOriginalAt(int64_t position) const;
  // Before the first byte of a run of an archive of length bytes is
  // appended: creates the journal, or opens the one there for writing. A
  // failure refuses the run; where there is no journal and none can be
  // created, it warns and the run goes on unrecorded.
  Status begin(int64_t length, Console& console);

  // One entry of a run whose new data is appended: its fields' change, and
  // its replacement as messages show it.
  struct Staged {
    FieldChange change;
    std::string shown;
  };
  // Points the staged entries at their new data, whole or not at all: the
  // archive synced, the run recorded, the fields written, the archive
  // synced again. On failure, an error says what happened, the fields get
  // their old bytes back and the data appended since lengthBefore is cut
  // off. False where no entry was changed.
  bool commit(const std::vector<Staged>& staged, int64_t lengthBefore, Console& console);
  // After a run that changed nothing: a journal that begin created is
  // removed again.
  void abandon();

  // Takes back the last recorded run, or every run: the verdict must be
  // Sound with a run to take back.
  Status undoLast();
  Status restoreAll();

 private:
  // Writes a plan's fields, syncs, cuts the archive back, syncs, and keeps
  // the records it says.
  Status apply(const ArchivePlan& plan);
  Status classify();
  // Records the intent of an undo or a restore, then applies plan.
  Status takeBack(JournalRecord::Kind kind, const ArchivePlan& plan);
  // Gives the first n staged entries their old fields back, then syncs;
  // the data is cut off only where every one of them was put back.
  bool rollBack(const std::vector<Staged>& staged, size_t n, int64_t lengthBefore,
                Console& console);
  void cutBack(int64_t length, Console& console);

  Archive& archive_;
  JournalFile journal_;
  JournalVerdict verdict_;
  bool recording_ = false;  // begin found or made a journal
  bool created_ = false;    // begin made it
};
