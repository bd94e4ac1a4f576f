// The classifier behind classifyJournal (journal_check.h), in three parts:
// the reading of the records into each field's history and the lengths
// they follow (journal_history.cpp), the settling of what a plan's cut does
// to the entries and what the plan leaves (journal_cuts.cpp), and the
// judgement of the archive against the last record (journal_check.cpp).
// Only those files include this one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/by_position.h"
#include "archive/journal_check.h"
#include "archive/journal_format.h"

namespace classifier {

inline std::string bytes(int64_t n) { return std::to_string(n) + " bytes"; }

// What every field that the journal's runs wrote held at each end.
struct FieldHistory {
  EntryFields original;                    // before the first run that wrote it
  EntryFields newest;                      // after the last
  const FieldChange* last = nullptr;       // that run's change
  int64_t recordedAt = 0;                  // and when it was recorded
  const RecordedOriginal* kept = nullptr;  // the original the first run kept
};

// One field change of a run: where, and its place among the records.
struct ChangeAt {
  int64_t position;
  size_t record, field;
};

class Classifier {
 public:
  // nested: the judgement of what a plan leaves, which must be final: a
  // plan that leaves more to finish is not followed further.
  Classifier(const JournalContents& journal, const Index& index, int64_t length, bool nested)
      : j_(journal), index_(index), length_(length), nested_(nested) {}

  // Once: the verdict is moved out of the classifier, not copied (it holds
  // an entry for each field the journal records).
  JournalVerdict run();

 private:
  // The reading of the records (journal_history.cpp).
  //
  // An error in words where the records do not follow one another; else
  // the history of every field, the runs and the lengths are read.
  std::string incoherence();
  // Each field's history over the runs into history_, in one sorted pass:
  // the first change (in the journal's order) that says a field held what
  // no run before it left, if any.
  std::optional<ChangeAt> readHistory();
  // An error in words unless the records' lengths follow one another from
  // the original length, each run adding data, none of them wrong; the
  // runs into runs_.
  std::string followLengths(const std::optional<ChangeAt>& firstWrong);

  // The cuts of plans (journal_cuts.cpp).
  //
  // For each of plans, in one pass over the index: an error in words where
  // it would cut data that an entry it does not write points into and that
  // the journal records; where only entries that no run recorded (another
  // program's) point there, the plan cuts nothing instead.
  std::string settleCuts(std::initializer_list<ArchivePlan*> plans);
  // For each of plans: an error in words where a field it writes would
  // point past its cut, unless another program's append lies there, when
  // writesPast says which plans then cut nothing.
  std::string writesPastCuts(std::initializer_list<ArchivePlan*> plans,
                             std::vector<bool>* writesPast) const;
  // Whether entries that no run recorded point at data past length, their
  // data beginning inside the archive: another program appended it. With
  // which, the positions of all of them.
  bool othersPointPast(int64_t length, std::vector<int64_t>* which = nullptr) const;
  // The verdict on the archive and the journal as plan leaves them.
  JournalVerdict afterPlan(const ArchivePlan& plan) const;

  // The judgement (journal_check.cpp).
  //
  // A journal that could not be read whole: none, unreadable or damaged.
  JournalVerdict notWhole();
  JournalVerdict damaged(std::string why) {
    v_.state = JournalVerdict::State::Damaged;
    v_.why = std::move(why);
    return std::move(v_);
  }
  // What the verdict holds of any journal read whole: its original length,
  // its beginning, the originals and their fingerprints, and another
  // program's append.
  void noteOriginals();
  // Where the archive is not the state the journal leads to: the original
  // again, or stale.
  JournalVerdict mismatch(std::string why);
  JournalVerdict unfinished(JournalVerdict::Cut cut, ArchivePlan plan);
  JournalVerdict sound();
  // The archive against the last record: none a run yet, another
  // program's append, an undo or a restore under way, or a run.
  JournalVerdict beforeFirstRun();
  JournalVerdict afterOutsideAppend();
  JournalVerdict takingBack(const JournalRecord& last);
  JournalVerdict afterLastRun();
  // Where the archive holds all that the records say up to end: as long,
  // or longer by another program's data that entries point at, it is
  // sound; longer by anything else, a run was cut short before its record
  // became whole, and its data goes.
  JournalVerdict pastTheRecords(int64_t end);
  // The changes of the last run, by position.
  ByPosition<const FieldChange*> changesOfLastRun() const;
  std::string shorterThan(const std::string& what) const {
    return "the archive is " + bytes(length_) + " long, shorter than " + what;
  }
  // An error in words unless every position of the history holds what
  // expect(position) allows.
  template <typename Expect>
  std::string fieldsHold(const char* what, Expect expect) const;

  const JournalContents& j_;
  const Index& index_;
  const int64_t length_;
  const bool nested_;
  bool gap_ = false;            // the journal records another program's append
  size_t lastRun_ = 0;          // the last run's place among the records
  int64_t recordedLength_ = 0;  // the archive's length as the records leave it
  JournalVerdict v_;
  ByPosition<FieldHistory> history_;  // over every run record
  std::vector<const JournalRecord*> runs_;
};

}  // namespace classifier
