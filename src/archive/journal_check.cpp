#include "archive/journal_check.h"

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <vector>

#include "archive/names.h"

namespace {

// Whether every byte of now is a's or b's at its place: a write of b over a
// that a power loss tore holds such a mix.
bool mixOf(const EntryFields& now, const EntryFields& a, const EntryFields& b) {
  uint8_t n[layout::kFieldsSize], x[layout::kFieldsSize], y[layout::kFieldsSize];
  now.encode(n);
  a.encode(x);
  b.encode(y);
  for (int i = 0; i < layout::kFieldsSize; ++i) {
    if (n[i] != x[i] && n[i] != y[i]) return false;
  }
  return true;
}

// The entry whose fields lie at position, or none. Entries are in index
// order, so their positions rise.
const IndexEntry* entryAt(const Index& index, int64_t position) {
  auto it = std::lower_bound(index.entries.begin(), index.entries.end(), position,
                             [](const IndexEntry& e, int64_t p) { return e.indexPos < p; });
  return it != index.entries.end() && it->indexPos == position ? &*it : nullptr;
}

std::string fieldsOfEntry(const Index& index, const IndexEntry& entry) {
  return "the fields of " + shownName(std::string(index.nameOf(entry)), true) + " (at byte " +
         std::to_string(entry.indexPos) + ")";
}

std::string bytes(int64_t n) { return std::to_string(n) + " bytes"; }

// What a run's changes left at each position they name (or found there).
ByPosition<EntryFields> fieldsOf(const std::vector<FieldChange>& changes, bool after) {
  std::vector<std::pair<int64_t, EntryFields>> fields;
  fields.reserve(changes.size());
  for (const FieldChange& c : changes) fields.emplace_back(c.position, after ? c.after : c.before);
  return ByPosition<EntryFields>(std::move(fields));
}

// What every field that the journal's runs wrote held at each end.
struct FieldHistory {
  EntryFields original;                    // before the first run that wrote it
  EntryFields newest;                      // after the last
  const FieldChange* last = nullptr;       // that run's change
  int64_t recordedAt = 0;                  // and when it was recorded
  const RecordedOriginal* kept = nullptr;  // the original the first run kept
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
  JournalVerdict damaged(std::string why) {
    v_.state = JournalVerdict::State::Damaged;
    v_.why = std::move(why);
    return std::move(v_);
  }
  // Where the archive is not the state the journal leads to: the original
  // again, or stale.
  JournalVerdict mismatch(std::string why);
  JournalVerdict unfinished(JournalVerdict::Cut cut, ArchivePlan plan);
  JournalVerdict sound();
  // An error in words where the records do not follow one another.
  std::string incoherence();
  // An error in words unless every position of the history holds what
  // expect(position) allows.
  template <typename Expect>
  std::string fieldsHold(const char* what, Expect expect) const;
  // For each of plans, in one pass over the index: an error in words where
  // it would cut data that an entry it does not write points into and that
  // the journal records; where only entries that no run recorded (another
  // program's) point there, the plan cuts nothing instead.
  std::string settleCuts(std::initializer_list<ArchivePlan*> plans);
  // Whether entries that no run recorded point at data past length, their
  // data beginning inside the archive: another program appended it. With
  // which, the positions of all of them.
  bool othersPointPast(int64_t length, std::vector<int64_t>* which = nullptr) const;
  // The verdict on the archive and the journal as plan leaves them.
  JournalVerdict afterPlan(const ArchivePlan& plan) const;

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

std::string Classifier::incoherence() {
  if (j_.originalLength < index_.end) {
    return "its original length, " + bytes(j_.originalLength) +
           ", ends inside the archive's index (" + bytes(index_.end) + ")";
  }
  const auto& records = j_.records;
  // Every change of the runs, by position, and for each position in the
  // order the runs made them: each field's history in one sorted pass,
  // with the first change (in the journal's order) that says the field
  // held what no run before it left. A change after it may be judged
  // against a history that is already wrong; it comes later, and the
  // first is the one told.
  struct Change {
    int64_t position;
    size_t record, field;
  };
  std::vector<Change> changes;
  size_t count = 0;
  for (const JournalRecord& r : records) {
    if (r.kind == JournalRecord::Kind::Run) count += r.fields.size();
  }
  changes.reserve(count);
  for (size_t i = 0; i < records.size(); ++i) {
    if (records[i].kind != JournalRecord::Kind::Run) continue;
    for (size_t k = 0; k < records[i].fields.size(); ++k) {
      changes.push_back({records[i].fields[k].position, i, k});
    }
  }
  std::stable_sort(changes.begin(), changes.end(),
                   [](const Change& a, const Change& b) { return a.position < b.position; });
  const Change* firstWrong = nullptr;
  for (size_t a = 0; a < changes.size();) {
    const FieldChange& first = records[changes[a].record].fields[changes[a].field];
    FieldHistory& h = history_[changes[a].position];
    h.original = first.before;
    h.newest = first.before;
    h.kept = first.original ? &*first.original : nullptr;
    for (; a < changes.size() && changes[a].position == first.position; ++a) {
      const Change& at = changes[a];
      const FieldChange& c = records[at.record].fields[at.field];
      if (h.newest != c.before &&
          (firstWrong == nullptr ||
           std::pair(at.record, at.field) < std::pair(firstWrong->record, firstWrong->field))) {
        firstWrong = &at;
      }
      h.newest = c.after;
      h.last = &c;
      h.recordedAt = records[at.record].recordedAt;
    }
  }
  int64_t expected = j_.originalLength;
  for (size_t i = 0; i < records.size(); ++i) {
    const JournalRecord& r = records[i];
    const std::string which = "its record " + std::to_string(i + 1);
    if (r.kind == JournalRecord::Kind::Outside) {
      if (r.lengthBefore != expected || r.lengthAfter <= r.lengthBefore || !r.fields.empty()) {
        return which + " (another program's append) does not follow the one before it";
      }
      gap_ = true;
      expected = r.lengthAfter;
      continue;
    }
    if (r.kind != JournalRecord::Kind::Run) {
      if (i + 1 != records.size()) return which + " (an undo or a restore) is followed by others";
      if (runs_.empty()) return which + " takes back a run that it does not record";
      const int64_t to =
          r.kind == JournalRecord::Kind::Undo ? runs_.back()->lengthBefore : j_.originalLength;
      // It cuts back to where the runs began, or nothing where another
      // program's data lies behind theirs (the archive may be longer than
      // the records say by that data).
      if (r.lengthBefore < expected || (r.lengthAfter != to && r.lengthAfter != r.lengthBefore)) {
        return which + " does not take back the lengths of the runs before it";
      }
      continue;
    }
    if (r.lengthBefore != expected) {
      return which + " begins at " + bytes(r.lengthBefore) + " where the one before left " +
             bytes(expected);
    }
    if (r.lengthAfter <= r.lengthBefore || r.fields.empty()) {
      return which + " records a run that added nothing";
    }
    if (firstWrong != nullptr && firstWrong->record == i) {
      return which + " says the fields at byte " + std::to_string(firstWrong->position) +
             " held what no run before it left";
    }
    runs_.push_back(&r);
    lastRun_ = i;
    expected = r.lengthAfter;
  }
  recordedLength_ = expected;
  return "";
}

template <typename Expect>
std::string Classifier::fieldsHold(const char* what, Expect expect) const {
  for (const auto& [position, h] : history_) {
    const IndexEntry* entry = entryAt(index_, position);
    if (entry == nullptr) {
      return "the journal names fields at byte " + std::to_string(position) +
             ", where the index has no entry";
    }
    if (!expect(position, h, entry->fields())) {
      return fieldsOfEntry(index_, *entry) + " hold neither what " + what +
             " found nor what it wrote";
    }
  }
  return "";
}

std::string Classifier::settleCuts(std::initializer_list<ArchivePlan*> plans) {
  // For each plan, the first recorded entry whose data it would cut, and
  // whether another program's entry would lose data.
  std::vector<const IndexEntry*> cut(plans.size(), nullptr);
  std::vector<int64_t> cutEnd(plans.size(), 0);
  std::vector<bool> others(plans.size(), false);
  int64_t lowest = -1;  // the lowest length a plan cuts to
  for (const ArchivePlan* plan : plans) {
    if (plan->cutTo >= 0 && (lowest < 0 || plan->cutTo < lowest)) lowest = plan->cutTo;
  }
  // Fields a plan puts back lie below its cut, but for originals that lay
  // in another program's data when the journal's first run found them:
  // then nothing is cut. Anywhere else the journal is not to be followed.
  std::vector<bool> writesPast(plans.size(), false);
  {
    size_t i = 0;
    for (const ArchivePlan* plan : plans) {
      for (const auto& [position, fields] : plan->writes) {
        const int64_t end = index_.dataStart + int64_t{layout::kSectorSize} * fields.offset +
                            static_cast<int64_t>(fields.size);
        if (plan->cutTo >= 0 && fields.size > 0 && end > plan->cutTo) {
          if (!gap_) {
            return "the journal would point the fields at byte " + std::to_string(position) +
                   " at data up to byte " + std::to_string(end) + ", past byte " +
                   std::to_string(plan->cutTo) + " where it would cut the archive";
          }
          writesPast[i] = true;
        }
      }
      ++i;
    }
  }
  // No entry's data reaches past the lowest cut: nothing more to look at.
  const bool reaches = lowest >= 0 && index_.dataEnd > lowest;
  for (const IndexEntry& e : index_.entries) {
    if (!reaches) break;
    const int64_t start = index_.dataPosition(e);
    const int64_t end = start + static_cast<int64_t>(e.size);
    // An entry whose data lies wholly past the end already is not made
    // worse by a cut; one whose data begins inside the archive is.
    if (e.size == 0 || end <= lowest || start >= length_) continue;
    // A torn tail says the journal lost what it was writing, not that
    // another program appended: every entry counts as the journal's.
    const bool recorded = history_.count(e.indexPos) > 0 || j_.tornTail();
    size_t i = 0;
    for (const ArchivePlan* plan : plans) {
      if (plan->cutTo >= 0 && end > plan->cutTo && plan->writes.count(e.indexPos) == 0) {
        if (recorded) {
          if (cut[i] == nullptr) {
            cut[i] = &e;
            cutEnd[i] = end;
          }
        } else {
          others[i] = true;
        }
      }
      ++i;
    }
  }
  size_t i = 0;
  for (const ArchivePlan* plan : plans) {
    if (cut[i] != nullptr) {
      return shownName(std::string(index_.nameOf(*cut[i])), true) + " points at data up to byte " +
             std::to_string(cutEnd[i]) + ", past byte " + std::to_string(plan->cutTo) +
             " where the journal would cut the archive: another program pointed it there";
    }
    ++i;
  }
  i = 0;
  for (ArchivePlan* plan : plans) {
    if (others[i] || writesPast[i]) {
      plan->cutTo = -1;
      v_.edited = true;
    }
    ++i;
  }
  return "";
}

bool Classifier::othersPointPast(int64_t length, std::vector<int64_t>* which) const {
  if (j_.tornTail()) return false;
  bool any = false;
  for (const IndexEntry& e : index_.entries) {
    const int64_t start = index_.dataPosition(e);
    const int64_t end = start + static_cast<int64_t>(e.size);
    if (e.size > 0 && end > length && start < length_ && history_.count(e.indexPos) == 0) {
      any = true;
      if (which == nullptr) break;
      which->push_back(e.indexPos);
    }
  }
  return any;
}

JournalVerdict Classifier::afterPlan(const ArchivePlan& plan) const {
  Index index = index_;
  index.dataEnd = index.dataStart;
  for (IndexEntry& e : index.entries) {
    auto it = plan.writes.find(e.indexPos);
    if (it != plan.writes.end()) {
      e.offset = it->second.offset;
      e.size = it->second.size;
    }
    if (e.size > 0) index.dataEnd = std::max(index.dataEnd, index.dataPosition(e) + e.size);
  }
  const int64_t length = plan.cutTo >= 0 ? std::min(length_, plan.cutTo) : length_;
  JournalContents journal;
  if (plan.keepRecords > 0 || plan.keepJournal) {
    journal = j_;
    const size_t n = std::min(plan.keepRecords, j_.records.size());
    journal.validEnd = n < j_.starts.size() ? j_.starts[n] : j_.validEnd;
    journal.fileLength = journal.validEnd;
    journal.records.resize(n);
    journal.starts.resize(n);
  }
  return Classifier(journal, index, length, true).run();
}

JournalVerdict Classifier::mismatch(std::string why) {
  if (length_ == j_.originalLength &&
      fieldsHold("", [](int64_t, const FieldHistory& h, const EntryFields& now) {
        return now == h.original;
      }).empty()) {
    v_.state = JournalVerdict::State::Original;
    v_.why = "the archive already is the original that the journal started from (" +
             bytes(j_.originalLength) +
             "): another program, such as the game's file check, put it back";
    return std::move(v_);
  }
  v_.state = JournalVerdict::State::Stale;
  v_.why = std::move(why);
  return std::move(v_);
}

JournalVerdict Classifier::unfinished(JournalVerdict::Cut cut, ArchivePlan plan) {
  std::string why = settleCuts({&plan});
  if (!why.empty()) return mismatch(why);
  // Another program's changes stay, or the journal began where another was
  // set aside: a journal that records no run then keeps its header, so
  // that the archive is never taken for the original.
  if (v_.edited || j_.marked()) plan.keepJournal = true;
  // What finishing leaves must be sound too, or the journal would be
  // trusted for this cut and not for the undo or restore after it. That
  // judgement is final: what it calls unfinished again is not followed.
  if (!nested_) {
    const JournalVerdict after = afterPlan(plan);
    if (after.state != JournalVerdict::State::Sound && after.state != JournalVerdict::State::None) {
      return mismatch(after.state == JournalVerdict::State::Unfinished
                          ? "finishing what was cut short would leave more to finish"
                          : after.why);
    }
  }
  v_.state = JournalVerdict::State::Unfinished;
  v_.cut = cut;
  v_.finish = std::move(plan);
  switch (cut) {
    case JournalVerdict::Cut::RunBeforeRecord:
    case JournalVerdict::Cut::RunBeforeFields:
      v_.why = "a run was cut short before it changed an entry";
      break;
    case JournalVerdict::Cut::RunInFields:
      v_.why = "a run was cut short while it pointed its entries at their new data";
      break;
    case JournalVerdict::Cut::Undo:
      v_.why = "an undo was cut short";
      break;
    case JournalVerdict::Cut::Restore:
      v_.why = "a restore was cut short";
      break;
  }
  return std::move(v_);
}

JournalVerdict Classifier::sound() {
  v_.runs = runs_.size();
  v_.restore.cutTo = j_.originalLength;
  v_.restore.writes.reserve(history_.size());
  for (const auto& [position, h] : history_) v_.restore.writes[position] = h.original;
  if (!runs_.empty()) {
    const JournalRecord& last = *runs_.back();
    v_.undo.writes = fieldsOf(last.fields, false);
    v_.undo.cutTo = last.lengthBefore;
    v_.undo.keepRecords = lastRun_;
  }
  std::string why = settleCuts({&v_.undo, &v_.restore});
  if (!why.empty()) return mismatch(why);
  v_.undo.keepJournal = v_.restore.keepJournal = v_.edited || j_.marked();
  for (const auto& [position, h] : history_) {
    if (h.last->source) v_.copies[position] = {h.newest, *h.last->source, h.recordedAt};
  }
  v_.state = JournalVerdict::State::Sound;
  return std::move(v_);
}

JournalVerdict Classifier::run() {
  switch (j_.reading) {
    case JournalContents::Reading::Absent:
      return std::move(v_);
    case JournalContents::Reading::Empty:
      v_.why =
          "it is an empty file, left by a run cut short as it began the journal: it records "
          "no run";
      return std::move(v_);
    case JournalContents::Reading::Unreadable:
      v_.state = JournalVerdict::State::Unreadable;
      v_.why = j_.problem;
      return std::move(v_);
    case JournalContents::Reading::Damaged:
      return damaged(j_.problem);
    case JournalContents::Reading::Whole:
      break;
  }
  std::string why = incoherence();
  if (!why.empty()) return damaged(why);
  v_.originalLength = j_.originalLength;
  v_.beginning = j_.beginning;
  v_.originals.reserve(history_.size());
  for (const auto& [position, h] : history_) {
    v_.originals[position] = h.original;
    if (h.kept != nullptr) v_.fingerprints[position] = h.kept->fingerprint;
  }
  if (gap_) v_.edited = true;
  // Entries that no run recorded pointing past the archive as the journal
  // began: another program's, whatever the journal goes on to say.
  if (othersPointPast(j_.originalLength, &v_.outside)) v_.edited = true;

  const std::string shorter = "the archive is " + bytes(length_) + " long, shorter than ";
  v_.recordedLength = recordedLength_;
  if (runs_.empty()) {
    // A journal that records no run yet: its first run was cut short
    // before its record became whole.
    if (length_ < recordedLength_) return mismatch(shorter + "before the first recorded run");
    if (length_ == recordedLength_) return sound();
    // Another program appended and pointed entries at it: nothing is cut.
    if (othersPointPast(recordedLength_)) return sound();
    ArchivePlan plan;
    plan.cutTo = recordedLength_;
    plan.keepRecords = j_.records.size();
    return unfinished(JournalVerdict::Cut::RunBeforeRecord, plan);
  }

  const JournalRecord& last = j_.records.back();
  if (last.kind == JournalRecord::Kind::Outside) {
    // Another program's append, recorded by a run that was cut short
    // before its own record: every field holds what the runs left.
    why = fieldsHold("the last run", [](int64_t, const FieldHistory& h, const EntryFields& now) {
      return now == h.newest;
    });
    if (!why.empty()) return mismatch(why);
    if (length_ < recordedLength_) {
      return mismatch(shorter + "the " + bytes(recordedLength_) +
                      " that another program's append left");
    }
    if (length_ == recordedLength_ || othersPointPast(recordedLength_)) return sound();
    ArchivePlan plan;
    plan.cutTo = recordedLength_;
    plan.keepRecords = j_.records.size();
    return unfinished(JournalVerdict::Cut::RunBeforeRecord, plan);
  }
  const JournalRecord& run = *runs_.back();
  std::vector<std::pair<int64_t, const FieldChange*>> changesOfRun;
  changesOfRun.reserve(run.fields.size());
  for (const FieldChange& c : run.fields) changesOfRun.emplace_back(c.position, &c);
  const ByPosition<const FieldChange*> ofRun(std::move(changesOfRun));  // the last run's

  if (last.kind != JournalRecord::Kind::Run) {
    // An undo or a restore was under way: every field it takes back holds
    // what it held before, what it is to hold, or a mix of the two.
    const bool isUndo = last.kind == JournalRecord::Kind::Undo;
    why = fieldsHold(isUndo ? "the undo" : "the restore",
                     [&](int64_t position, const FieldHistory& h, const EntryFields& now) {
                       if (!isUndo) return mixOf(now, h.newest, h.original);
                       auto it = ofRun.find(position);
                       if (it == ofRun.end()) return now == h.newest;
                       return mixOf(now, it->second->after, it->second->before);
                     });
    if (!why.empty()) return mismatch(why);
    // Its cut is one call: the archive has one length or the other.
    if (length_ != last.lengthAfter && length_ != last.lengthBefore) {
      return mismatch("the archive is " + bytes(length_) + " long, neither what the " +
                      (isUndo ? "undo" : "restore") + " found nor what it leaves");
    }
    ArchivePlan plan;
    plan.cutTo = last.lengthAfter;
    if (isUndo) {
      plan.writes = fieldsOf(run.fields, false);
      plan.keepRecords = lastRun_;
      return unfinished(JournalVerdict::Cut::Undo, plan);
    }
    plan.writes = v_.originals;
    return unfinished(JournalVerdict::Cut::Restore, plan);
  }

  // The last record is a run: the others' fields hold what the runs left,
  // its own the old bytes, the new ones or a mix that a power loss tore.
  bool anyWritten = false, allWritten = true;
  why = fieldsHold("the last run",
                   [&](int64_t position, const FieldHistory& h, const EntryFields& now) {
                     auto it = ofRun.find(position);
                     if (it == ofRun.end()) return now == h.newest;
                     const EntryFields before = it->second->before, after = it->second->after;
                     anyWritten = anyWritten || now != before;
                     allWritten = allWritten && now == after;
                     return mixOf(now, before, after);
                   });
  if (!why.empty()) return mismatch(why);
  if (!anyWritten && length_ == run.lengthBefore && length_ != j_.originalLength) {
    // Recorded, cut short before its first field, and its data cut off
    // again, but its record not dropped yet: that is what is left to do.
    // (For the first run, that is the archive as the journal began: the
    // original again, whose data is checked before the journal goes.)
    ArchivePlan plan;
    plan.keepRecords = j_.records.size() - 1;
    return unfinished(JournalVerdict::Cut::RunBeforeFields, plan);
  }
  if (length_ < run.lengthAfter) {
    return mismatch(shorter + "the " + bytes(run.lengthAfter) + " that the last run left");
  }
  ArchivePlan plan;
  plan.keepRecords = j_.records.size();
  if (allWritten) {
    if (length_ == run.lengthAfter) return sound();
    // Another program appended and pointed entries at it: nothing is cut.
    if (othersPointPast(run.lengthAfter)) return sound();
    // A later run was cut short before its record became whole: none of
    // its fields was written, and its data goes.
    plan.cutTo = run.lengthAfter;
    return unfinished(JournalVerdict::Cut::RunBeforeRecord, plan);
  }
  // Cut short after its record: nothing was appended since, so only an
  // archive of exactly the length it left is that run's.
  if (length_ != run.lengthAfter) {
    return mismatch("the archive is " + bytes(length_) + " long, the last run left " +
                    bytes(run.lengthAfter) + ", and it holds " +
                    (anyWritten ? "only some" : "none") + " of the fields that run wrote");
  }
  if (anyWritten) {
    // All of the run's data was on stable storage before its record was:
    // pointing every entry at it finishes the run.
    plan.writes = fieldsOf(run.fields, true);
    plan.cutTo = run.lengthAfter;
    return unfinished(JournalVerdict::Cut::RunInFields, plan);
  }
  // Recorded, but cut short before its first field: its data goes, and
  // its record.
  plan.cutTo = run.lengthBefore;
  plan.keepRecords = j_.records.size() - 1;
  return unfinished(JournalVerdict::Cut::RunBeforeFields, plan);
}

}  // namespace

std::string JournalVerdict::finished() const {
  const bool dropped = cut == Cut::RunBeforeRecord || cut == Cut::RunBeforeFields;
  return why + (dropped ? "; it is dropped" : "; it is finished now");
}

JournalVerdict classifyJournal(const JournalContents& journal, const Index& index, int64_t length) {
  return Classifier(journal, index, length, false).run();
}
