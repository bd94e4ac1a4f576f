// The journal protocol, in one place: the writer is the only code that
// writes an archive's journal (JournalFile's writes are its alone), that
// cuts an archive back past data a run recorded, and that puts recorded
// fields back. It is a view of the journal (journal_view.h) too; what a
// command does with the verdict is asked of stepFor (journal_policy.h).
//
// Invariants, each kept by the function named:
//  (1) No field ever points at data that is not on stable storage: a run's
//      data is synced before its record is written, and its record before
//      its first field [commit].
//  (2) The journal, its header holding the archive's length, is on stable
//      storage (its folder synced too) before the first byte of a recorded
//      run is appended, so that whatever a run killed at any moment
//      appended is cut back by the next command [begin].
//  (3) A run that the journal cannot record appends nothing: the journal
//      is made, or opened for writing, before the first byte, the space
//      check counts its record, and a record that fails to be written
//      takes the run's data back with no field written [begin, commit].
//      Only a run the user asked to go unrecorded (--no-journal) does.
//  (4) Nothing is cut and no field is put back except by a plan of
//      classifyJournal, which proves that the journal describes this
//      archive and that the plan leaves every entry it does not write
//      pointing where it pointed [apply]; an undo or a restore first
//      checks that every field it writes points inside the archive, and
//      each original's data against the fingerprint the journal kept
//      [prove].
//  (5) An undo or a restore records its intent before its first write, so
//      that one cut short is finished by the next command. Every change of
//      the journal and the archive together goes in the order that leaves
//      a state the classifier finishes at each step: fields first, then
//      the journal drops its records, then the archive is cut (a journal
//      that records less than the archive holds is finished by a cut), and
//      a journal that would record nothing goes last [apply, commit].
//  (6) A journal that is damaged or stale is never a reason to cut: it is
//      refused, or set aside (never deleted) [setAside]. One that cannot
//      be read is refused by every command that writes.
//  (7) The entries a game's update left outdated are written in the new
//      journal's header, which is written whole before it takes its name,
//      so that no kill loses them or leaves half a list; they are
//      information only, never a reason to cut or to put a field back
//      [setAside].
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/journal.h"
#include "archive/journal_check.h"
#include "archive/journal_view.h"
#include "archive/report.h"
#include "archive/run_outcome.h"
#include "archive/status.h"

class JournalWriter : public JournalView {
 public:
  // The archive is open for writing and its index loaded.
  explicit JournalWriter(Archive& archive) : JournalView(archive) {}

  // Closes the journal's file, where a run left it open for writing.
  void closeJournal() { journal_.close(); }

  // Finishes what the verdict calls unfinished by its plan, then reads and
  // classifies again.
  Status finishCutShort();
  // Removes a journal none of whose runs is left in the archive (the
  // verdict Original, or Sound with no run): the original it kept is the
  // archive itself.
  Status dropJournal();
  // Moves an untrusted journal aside, as <journal>.stale (.stale.2 and on),
  // and begins a new one in its place at once, whose header says so and
  // carries outdated forward (carriedForward, outdated.h).
  Status setAside(std::string* to, std::vector<OutdatedEntry> outdated = {});

  // The bytes that a run adds to the journal: its header where there is
  // none yet, and run as a record.
  int64_t journalBytes(const JournalRecord& run) const;
  // Whether a run's change of the fields at position keeps the entry's
  // original: the first change of those fields in a journal that holds
  // originals.
  bool keepsOriginalAt(int64_t position) const;
  // How a run is recorded: unrecorded, the user's choice (--no-journal),
  // is told (warnings) and writes no journal; journalHere lets a run start a journal
  // beside an archive whose file has other names too.
  struct Recording {
    bool unrecorded = false;
    bool journalHere = false;
  };
  // Before the first byte of a run of an archive of length bytes is
  // appended: creates the journal, or opens the one there for writing. A
  // failure refuses the run.
  Status begin(int64_t length, Listener<RunOutcome>& listener, Recording how);

  // One entry of a run whose new data is appended: its fields' change, and
  // its replacement as messages show it.
  struct Staged {
    FieldChange change;
    std::string shown;
  };
  // Points the staged entries at their new data, whole or not at all: the
  // archive synced, the run recorded, the fields written, the archive
  // synced again. On failure, errors told to listener say what happened
  // (each a RunOutcome of Severity::Error), the fields get
  // their old bytes back and the data appended since lengthBefore is cut
  // off. False where no entry was changed.
  bool commit(const std::vector<Staged>& staged, int64_t lengthBefore,
              Listener<RunOutcome>& listener);
  // After a run that changed nothing: a journal that begin created is
  // removed again.
  void abandon();
  // Cuts the archive back to length bytes: an error told to listener where
  // it cannot be (the bytes past length are then unused).
  void cutBack(int64_t length, Listener<RunOutcome>& listener);

  // Takes back the last recorded run, or every run: the verdict must be
  // Sound with a run to take back.
  Status undoLast();
  Status restoreAll();

 private:
  // Writes a plan's fields, syncs, cuts the archive back, syncs, and keeps
  // the records it says.
  Status apply(const ArchivePlan& plan);
  // Records the intent of an undo or a restore, then applies plan.
  Status takeBack(JournalRecord::Kind kind, const ArchivePlan& plan);
  // Gives the first n staged entries their old fields back, then syncs:
  // false where one could not be.
  bool rollBack(const std::vector<Staged>& staged, size_t n, Listener<RunOutcome>& listener);
  // begin for a run the user asked to go unrecorded (--no-journal).
  Status beginUnrecorded(int64_t length, Listener<RunOutcome>& listener);
  // Makes the journal of an archive of length bytes whose file has names
  // names, its header saying how it began.
  Status createJournal(int64_t length, uint64_t names);

  bool recording_ = false;  // begin found or made a journal
  bool created_ = false;    // begin made it
};
