/*
 * Finds and judges the journal of an open archive, and tests a plan's field writes against the
 * archive's data without making them. open settles the journal's path and hands over to classify,
 * which sets the verdict that the later checks read, so open comes first. prove takes each write
 * through the loaded index to the data it would point at, and originalDataAt compares that data
 * with the kept fingerprint. The index fingerprint is computed in one place, both for judging a
 * journal just begun and for comparing the archive with its beginning.
 */
#include "archive/journal_view.h"

#include <algorithm>

#include "archive/layout.h"
#include "archive/names.h"
#include "archive/paths.h"

Status JournalView::open() {
  // Beside the archive's own name, asked of the open file: every spelling
  // that reaches it (on Windows a trailing dot or space, a short name,
  // another case) finds the same journal.
  std::string real, name;
  Status s = archive_.fileSystem().resolveLinks(archive_.path(), &real);
  if (s.ok()) s = archive_.finalName(&name);
  if (!s.ok()) return s;
  journal_ = JournalFile(archive_.fileSystem(), journalPathFor(real, name));
  return classify();
}

// The index judged is the one in memory, so after fields on disk change it must be loaded again
// before this is called. On an early error the journal has been read anew but verdict_ is still
// the earlier one.
Status JournalView::classify() {
  journal_.load();
  int64_t length = 0;
  Status s = archive_.length(&length);
  if (!s.ok()) return s;
  if (journal_.begun()) {
    // A journal begun whole but kept from its name was begun on this very
    // archive, nothing appended since: anything else is not ours to take.
    Fingerprint index;
    s = indexFingerprint(nullptr, &index);
    if (!s.ok()) return s;
    if (journal_.contents().originalLength != length ||
        !(journal_.contents().beginning.index == index)) {
      journal_.forgetBegun();
    }
  }
  verdict_ = classifyJournal(journal_.contents(), archive_.index(), length);
  verdict_.outdated = stillOutdated(journal_.contents());
  return Status::Ok();
}

Status originalDataAt(Archive& archive, const JournalVerdict& verdict, const IndexEntry& put,
                      int64_t length, OriginalData* data) {
  *data = OriginalData::Unknown;
  auto kept = verdict.fingerprints.find(put.indexPos);
  if (kept == verdict.fingerprints.end()) return Status::Ok();
  Fingerprint now;
  Status s = archive.fingerprintOf(put, length, &now);
  if (!s.ok()) return s;
  *data = now == kept->second ? OriginalData::Matches : OriginalData::Changed;
  return Status::Ok();
}

// Ok means only that the checks could be made: what they found is in proof->problems, which the
// caller must look at too. A problem ends the check of its own entry, not the pass, so that one
// call tells them all.
Status JournalView::prove(const ArchivePlan& plan, Proof* proof) {
  *proof = Proof{};
  int64_t length = 0;
  Status s = archive_.length(&length);
  if (!s.ok()) return s;
  // A negative cutTo cuts nothing. With a length of 1000, a cutTo of 800 gives 800, and -1 gives
  // 1000.
  const int64_t end = plan.cutTo >= 0 ? std::min(length, plan.cutTo) : length;
  const std::vector<IndexEntry>& entries = archive_.entries();
  // Never set back: an entry out of indexPos order would be passed over and told as missing.
  auto at = entries.begin();
  for (const auto& [position, fields] : plan.writes) {
    // Both rise: one pass finds each entry.
    while (at != entries.end() && at->indexPos < position) ++at;
    if (at == entries.end() || at->indexPos != position) {
      proof->problems.push_back("the fields at byte " + std::to_string(position) +
                                ", where the index has no entry");
      continue;
    }
    // A copy, so that the loaded index keeps the fields the archive has now.
    IndexEntry put = *at;
    put.offset = fields.offset;
    put.size = fields.size;
    const std::string name = shownName(std::string(archive_.nameOf(put)), true);
    const int64_t from = archive_.dataPosition(put);
    // Data may end exactly at end. An entry of size 0 has no data, so it passes wherever it
    // points.
    if (put.size > 0 && from + static_cast<int64_t>(put.size) > end) {
      proof->problems.push_back(name + ": the journal would point it at data up to byte " +
                                std::to_string(from + static_cast<int64_t>(put.size)) +
                                ", past the end of the archive (" + std::to_string(end) +
                                " bytes)");
      continue;
    }
    auto original = verdict_.originals.find(position);
    // With an originalLength of 500, data from byte 500 passes and from byte 499 is a problem.
    // Those that pass count as neither proven nor unchecked.
    if (original == verdict_.originals.end() || !(original->second == fields)) {
      // Not its original: only data that a run appended.
      if (put.size > 0 && from < verdict_.originalLength) {
        proof->problems.push_back(name + ": the journal would point it at byte " +
                                  std::to_string(from) +
                                  ", inside the archive as the journal began, where no run put "
                                  "data");
      }
      continue;
    }
    OriginalData data = OriginalData::Unknown;
    s = originalDataAt(archive_, verdict_, put, length, &data);
    if (!s.ok()) return s;
    if (data == OriginalData::Unknown) {
      ++proof->unchecked;
      continue;
    }
    if (data == OriginalData::Changed) {
      proof->problems.push_back(name + kOriginalChanged);
      continue;
    }
    ++proof->proven;
  }
  return Status::Ok();
}

Status JournalView::checkOriginals(std::vector<std::string>* changed) {
  changed->clear();
  ArchivePlan all;
  all.writes = verdict_.originals;
  Proof proof;
  Status s = prove(all, &proof);
  // Holds every problem prove finds, so also an original without an index entry or reaching past
  // the end. Unchecked originals are not told, and after an error the list stays empty.
  if (s.ok()) *changed = std::move(proof.problems);
  return s;
}

Status JournalView::indexFingerprint(const ArchivePlan* plan, Fingerprint* fingerprint) {
  const int64_t end = archive_.index().end;
  std::string bytes(static_cast<size_t>(end), '\0');
  size_t got = 0;
  Status s = archive_.read(0, bytes.data(), bytes.size(), &got);
  if (!s.ok()) return s;
  // A short read would leave zeros at the buffer's end, and the fingerprint would be of bytes the
  // archive does not hold.
  if (got != bytes.size()) {
    return Status::IOError(archive_.path() + ": the archive ended inside its index, at byte " +
                           std::to_string(got));
  }
  if (plan != nullptr) {
    for (const auto& [position, fields] : plan->writes) {
      // Fields not wholly inside the index are left out, as encoding them would write outside the
      // buffer. With fields of 8 bytes and an end of 100, position 92 is the last one taken.
      if (position >= 0 && position + layout::kFieldsSize <= end) {
        fields.encode(reinterpret_cast<uint8_t*>(bytes.data()) + position);
      }
    }
  }
  *fingerprint = fingerprintOf(bytes.data(), bytes.size());
  return Status::Ok();
}

// After an error same is still true, so the status must be looked at first.
Status JournalView::indexAsItBegan(const ArchivePlan* plan, bool* same) {
  *same = true;
  if (journal_.contents().version < 3) return Status::Ok();
  Fingerprint now;
  Status s = indexFingerprint(plan, &now);
  if (s.ok()) *same = now == journal_.contents().beginning.index;
  return s;
}
