// The classifier's settling of cuts: whether a plan may cut the archive
// back as it says, given the entries that point past its cut, and what
// the archive and the journal are once the plan is followed.
#include <algorithm>

#include "archive/journal_classifier.h"
#include "archive/names.h"

namespace classifier {

std::string Classifier::writesPastCuts(std::initializer_list<ArchivePlan*> plans,
                                       std::vector<bool>* writesPast) const {
  // Fields a plan puts back lie below its cut, but for originals that lay
  // in another program's data when the journal's first run found them:
  // then nothing is cut. Anywhere else the journal is not to be followed.
  writesPast->assign(plans.size(), false);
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
        (*writesPast)[i] = true;
      }
    }
    ++i;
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
  std::vector<bool> writesPast;
  if (std::string why = writesPastCuts(plans, &writesPast); !why.empty()) return why;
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
        if (!recorded) {
          others[i] = true;
        } else if (cut[i] == nullptr) {
          cut[i] = &e;
          cutEnd[i] = end;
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
  // Nested: what this plan leaves is judged once, and no further plan of
  // that judgement is followed (the guard against recursion).
  return Classifier(journal, index, length, true).run();
}

}  // namespace classifier
