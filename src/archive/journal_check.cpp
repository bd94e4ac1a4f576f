// The judgement of a journal against the archive beside it: the archive
// as the journal's last record leaves it, or as finishing what was cut
// short would. The records are read in journal_history.cpp, the plans'
// cuts settled in journal_cuts.cpp.
#include "archive/journal_check.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "archive/journal_classifier.h"
#include "archive/names.h"

namespace classifier {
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

// What a run's changes left at each position they name (or found there).
ByPosition<EntryFields> fieldsOf(const std::vector<FieldChange>& changes, bool after) {
  std::vector<std::pair<int64_t, EntryFields>> fields;
  fields.reserve(changes.size());
  for (const FieldChange& c : changes) fields.emplace_back(c.position, after ? c.after : c.before);
  return ByPosition<EntryFields>(std::move(fields));
}

}  // namespace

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

JournalVerdict Classifier::notWhole() {
  switch (j_.reading) {
    case JournalContents::Reading::Absent:
    case JournalContents::Reading::Whole:
      break;
    case JournalContents::Reading::Empty:
      v_.why =
          "it is an empty file, left by a run cut short as it began the journal: it records "
          "no run";
      break;
    case JournalContents::Reading::Unreadable:
      v_.state = JournalVerdict::State::Unreadable;
      v_.why = j_.problem;
      break;
    case JournalContents::Reading::Damaged:
      return damaged(j_.problem);
  }
  return std::move(v_);
}

void Classifier::noteOriginals() {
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
  v_.recordedLength = recordedLength_;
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
    if (h.last->source) {
      v_.copies[position] = {h.newest, *h.last->source, h.recordedAt, h.last->fed};
    }
  }
  for (const JournalRecord* r : runs_) {
    for (const FieldChange& c : r->fields) {
      if (c.fed && c.after.size != 0) v_.known.push_back({c.after, c.fed->data});
    }
  }
  auto where = [](const JournalVerdict::KnownData& k) {
    return std::pair(k.fields.offset, k.fields.size);
  };
  std::stable_sort(v_.known.begin(), v_.known.end(),
                   [&](const auto& a, const auto& b) { return where(a) < where(b); });
  v_.known.erase(std::unique(v_.known.begin(), v_.known.end(),
                             [&](const auto& a, const auto& b) { return where(a) == where(b); }),
                 v_.known.end());
  v_.state = JournalVerdict::State::Sound;
  return std::move(v_);
}

JournalVerdict Classifier::run() {
  if (j_.reading != JournalContents::Reading::Whole) return notWhole();
  std::string why = incoherence();
  if (!why.empty()) return damaged(why);
  noteOriginals();
  if (runs_.empty()) return beforeFirstRun();
  const JournalRecord& last = j_.records.back();
  if (last.kind == JournalRecord::Kind::Outside) return afterOutsideAppend();
  if (last.kind != JournalRecord::Kind::Run) return takingBack(last);
  return afterLastRun();
}

JournalVerdict Classifier::pastTheRecords(int64_t end) {
  if (length_ == end) return sound();
  // Another program appended and pointed entries at it: nothing is cut.
  if (othersPointPast(end)) return sound();
  // A later run was cut short before its record became whole: none of its
  // fields was written, and its data goes.
  ArchivePlan plan;
  plan.cutTo = end;
  plan.keepRecords = j_.records.size();
  return unfinished(JournalVerdict::Cut::RunBeforeRecord, plan);
}

JournalVerdict Classifier::beforeFirstRun() {
  // A journal that records no run yet: its first run was cut short before
  // its record became whole.
  if (length_ < recordedLength_) return mismatch(shorterThan("before the first recorded run"));
  return pastTheRecords(recordedLength_);
}

JournalVerdict Classifier::afterOutsideAppend() {
  // Another program's append, recorded by a run that was cut short before
  // its own record: every field holds what the runs left.
  std::string why = fieldsHold(
      "the last run",
      [](int64_t, const FieldHistory& h, const EntryFields& now) { return now == h.newest; });
  if (!why.empty()) return mismatch(why);
  if (length_ < recordedLength_) {
    return mismatch(
        shorterThan("the " + bytes(recordedLength_) + " that another program's append left"));
  }
  return pastTheRecords(recordedLength_);
}

ByPosition<const FieldChange*> Classifier::changesOfLastRun() const {
  const JournalRecord& run = *runs_.back();
  std::vector<std::pair<int64_t, const FieldChange*>> changes;
  changes.reserve(run.fields.size());
  for (const FieldChange& c : run.fields) changes.emplace_back(c.position, &c);
  return ByPosition<const FieldChange*>(std::move(changes));
}

JournalVerdict Classifier::takingBack(const JournalRecord& last) {
  const JournalRecord& run = *runs_.back();
  const ByPosition<const FieldChange*> ofRun = changesOfLastRun();
  // An undo or a restore was under way: every field it takes back holds
  // what it held before, what it is to hold, or a mix of the two.
  const bool isUndo = last.kind == JournalRecord::Kind::Undo;
  std::string why =
      fieldsHold(isUndo ? "the undo" : "the restore",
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

JournalVerdict Classifier::afterLastRun() {
  const JournalRecord& run = *runs_.back();
  const ByPosition<const FieldChange*> ofRun = changesOfLastRun();
  // The others' fields hold what the runs left, the last run's own the old
  // bytes, the new ones or a mix that a power loss tore.
  // A change whose fields stay as they were (another file of the same
  // bytes feeds the entry now) has nothing to write: a run of only such is
  // whole once its record is.
  bool anyWritten = false, allWritten = true, anyToWrite = false;
  std::string why = fieldsHold(
      "the last run", [&](int64_t position, const FieldHistory& h, const EntryFields& now) {
        auto it = ofRun.find(position);
        if (it == ofRun.end()) return now == h.newest;
        const EntryFields before = it->second->before, after = it->second->after;
        if (before == after) return now == before;
        anyToWrite = true;
        anyWritten = anyWritten || now != before;
        allWritten = allWritten && now == after;
        return mixOf(now, before, after);
      });
  if (!why.empty()) return mismatch(why);
  if (anyToWrite && !anyWritten && length_ == run.lengthBefore &&
      length_ != j_.originalLength) {
    // Recorded, cut short before its first field, and its data cut off
    // again, but its record not dropped yet: that is what is left to do.
    // (For the first run, that is the archive as the journal began: the
    // original again, whose data is checked before the journal goes.)
    ArchivePlan plan;
    plan.keepRecords = j_.records.size() - 1;
    return unfinished(JournalVerdict::Cut::RunBeforeFields, plan);
  }
  if (length_ < run.lengthAfter) {
    return mismatch(shorterThan("the " + bytes(run.lengthAfter) + " that the last run left"));
  }
  if (allWritten) return pastTheRecords(run.lengthAfter);
  // Cut short after its record: nothing was appended since, so only an
  // archive of exactly the length it left is that run's.
  if (length_ != run.lengthAfter) {
    return mismatch("the archive is " + bytes(length_) + " long, the last run left " +
                    bytes(run.lengthAfter) + ", and it holds " +
                    (anyWritten ? "only some" : "none") + " of the fields that run wrote");
  }
  ArchivePlan plan;
  plan.keepRecords = j_.records.size();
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

}  // namespace classifier

std::string JournalVerdict::finished() const {
  const bool dropped = cut == Cut::RunBeforeRecord || cut == Cut::RunBeforeFields;
  return why + (dropped ? "; it is dropped" : "; it is finished now");
}

JournalVerdict classifyJournal(const JournalContents& journal, const Index& index, int64_t length) {
  return classifier::Classifier(journal, index, length, false).run();
}
