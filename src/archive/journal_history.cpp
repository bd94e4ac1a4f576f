// The classifier's reading of a journal's records: each field's history
// over the runs, and the lengths that the records follow one from another.
#include <algorithm>
#include <utility>

#include "archive/journal_classifier.h"

namespace classifier {

std::string Classifier::incoherence() {
  if (j_.originalLength < index_.end) {
    return "its original length, " + bytes(j_.originalLength) +
           ", ends inside the archive's index (" + bytes(index_.end) + ")";
  }
  const std::optional<ChangeAt> firstWrong = readHistory();
  return followLengths(firstWrong);
}

std::optional<ChangeAt> Classifier::readHistory() {
  const auto& records = j_.records;
  // Every change of the runs, by position, and for each position in the
  // order the runs made them: each field's history in one sorted pass,
  // with the first change (in the journal's order) that says the field
  // held what no run before it left. A change after it may be judged
  // against a history that is already wrong; it comes later, and the
  // first is the one told.
  std::vector<ChangeAt> changes;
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
                   [](const ChangeAt& a, const ChangeAt& b) { return a.position < b.position; });
  const ChangeAt* firstWrong = nullptr;
  for (size_t a = 0; a < changes.size();) {
    const FieldChange& first = records[changes[a].record].fields[changes[a].field];
    FieldHistory& h = history_[changes[a].position];
    h.original = first.before;
    h.newest = first.before;
    h.kept = first.original ? &*first.original : nullptr;
    for (; a < changes.size() && changes[a].position == first.position; ++a) {
      const ChangeAt& at = changes[a];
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
  if (firstWrong == nullptr) return std::nullopt;
  return *firstWrong;
}

std::string Classifier::followLengths(const std::optional<ChangeAt>& firstWrong) {
  const auto& records = j_.records;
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
    // A run that appended nothing pointed entries at data the archive
    // held already; one that changed no field is no run.
    if (r.lengthAfter < r.lengthBefore || r.fields.empty()) {
      return which + " records a run that added nothing";
    }
    if (firstWrong && firstWrong->record == i) {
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

}  // namespace classifier
