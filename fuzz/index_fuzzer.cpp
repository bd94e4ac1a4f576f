// libFuzzer target: any byte string as an archive either loads into a sound
// list of entries or is refused as damaged, as a journal either parses
// into records that hold together or is refused, and as a shared patch's
// manifest (which comes from anyone) either parses into entries that
// write back to the same text or is refused with a reason; never a crash,
// a hang or a read past a buffer. The bytes reach all three straight from
// memory.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.h"
#include "archive/journal.h"
#include "archive/journal_check.h"
#include "archive/names.h"
#include "archive/patch_manifest.h"
#include "tests/memory_source.h"

namespace {

// The archive's bytes after plan, and the journal's after it too.
void apply(const ArchivePlan& plan, const JournalContents& journal, std::string* archive,
           std::string* journalBytes) {
  for (const auto& [position, fields] : plan.writes) {
    uint8_t bytes[layout::kFieldsSize];
    fields.encode(bytes);
    archive->replace(static_cast<size_t>(position), sizeof bytes,
                     reinterpret_cast<const char*>(bytes), sizeof bytes);
  }
  if (plan.cutTo >= 0 && plan.cutTo < static_cast<int64_t>(archive->size())) {
    archive->resize(static_cast<size_t>(plan.cutTo));
  }
  if (plan.keepRecords == 0 && !plan.keepJournal) {
    journalBytes->clear();
  } else {
    int64_t end = plan.keepRecords < journal.starts.size() ? journal.starts[plan.keepRecords]
                                                           : journal.validEnd;
    journalBytes->resize(static_cast<size_t>(end));
  }
}

Index load(const std::string& bytes, Status* s) {
  MemorySource source(bytes);
  Index index;
  *s = loadIndex(source, &index);
  return index;
}

void checkPlans(const std::string& archive, const std::string& journalBytes) {
  Status s;
  const Index index = load(archive, &s);
  if (!s.ok()) return;
  const JournalContents journal = parseJournal(journalBytes);
  const int64_t length = static_cast<int64_t>(archive.size());
  const JournalVerdict v = classifyJournal(journal, index, length);
  if (v.untrusted() || v.state == JournalVerdict::State::None) return;
  const bool hasUndo = v.state == JournalVerdict::State::Sound && v.runs > 0;
  for (const ArchivePlan* plan : {&v.finish, &v.undo, &v.restore}) {
    if (v.state == JournalVerdict::State::Unfinished && plan != &v.finish) continue;
    if (v.state == JournalVerdict::State::Sound && plan == &v.finish) continue;
    if (v.state == JournalVerdict::State::Original) continue;
    if (plan == &v.undo && !hasUndo) continue;
    if (plan->cutTo >= 0 && plan->cutTo < index.end) std::abort();
    std::string after = archive, journalAfter = journalBytes;
    apply(*plan, journal, &after, &journalAfter);
    const Index now = load(after, &s);
    if (!s.ok() || now.entries.size() != index.entries.size()) std::abort();
    for (size_t i = 0; i < now.entries.size(); ++i) {
      const IndexEntry& e = index.entries[i];
      if (plan->writes.count(e.indexPos) != 0 || e.size == 0) continue;
      const int64_t end = index.dataPosition(e) + e.size;
      // Data that was inside the archive stays inside it, untouched.
      if (end <= length && end > static_cast<int64_t>(after.size())) std::abort();
      if (now.entries[i].offset != e.offset || now.entries[i].size != e.size) std::abort();
    }
    const JournalVerdict next =
        classifyJournal(journalAfter.empty() ? JournalContents{} : parseJournal(journalAfter), now,
                        static_cast<int64_t>(after.size()));
    if (next.state != JournalVerdict::State::Sound && next.state != JournalVerdict::State::None) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemorySource source(std::string_view(reinterpret_cast<const char*>(data), size));
  Index index;
  Status s = loadIndex(source, &index);
  const int64_t length = static_cast<int64_t>(size);
  if (s.ok()) {
    if (index.dataStart % 16 != 0 || index.dataStart < index.end || index.end > length ||
        index.dataStart > length + 15) {
      std::abort();
    }
    for (const IndexEntry& e : index.entries) {
      // Each entry's fields lie inside the index, before the data area.
      if (e.indexPos < 1 || e.indexPos + 8 > index.end) std::abort();
      std::string name(index.nameOf(e));
      if (isSafeName(name) && name.find('\0') != std::string::npos) std::abort();
      (void)escapeName(name, true);
    }
  } else if (s.code() != Status::Code::Corrupt || !index.entries.empty() || s.message().empty()) {
    std::abort();  // memory never fails to read
  }

  // The same bytes as a journal: a header and records that hold together,
  // or a refusal; never a read past the bytes. Judged against the index
  // that the same bytes gave, its plans never cut into the index.
  std::string bytes(reinterpret_cast<const char*>(data), size);
  JournalContents journal = parseJournal(bytes);
  if (journal.reading == JournalContents::Reading::Whole) {
    for (const JournalRecord& r : journal.records) {
      if (r.kind != JournalRecord::Kind::Run && r.kind != JournalRecord::Kind::Undo &&
          r.kind != JournalRecord::Kind::Restore && r.kind != JournalRecord::Kind::Outside) {
        std::abort();
      }
      if (r.kind != JournalRecord::Kind::Run && !r.fields.empty()) std::abort();
      if (r.fields.size() > size / layout::fieldChangeSize(layout::kJournalVersion1)) std::abort();
    }
    if (journal.validEnd > length) std::abort();
    // The entries a game's update left outdated: named, inside the bytes,
    // and the header they came in written again reads back the same.
    for (const OutdatedEntry& e : journal.beginning.outdated) {
      if (e.name.empty() || e.name.size() > size) std::abort();
    }
    if (stillOutdated(journal).size() > journal.beginning.outdated.size()) std::abort();
    if (journal.version >= 4) {
      const JournalContents again = parseJournal(
          encodeJournalHeader(journal.originalLength, journal.version, journal.beginning));
      if (again.reading != JournalContents::Reading::Whole ||
          !(again.beginning.outdated == journal.beginning.outdated)) {
        std::abort();
      }
    }
  } else if (journal.reading == JournalContents::Reading::Empty) {
    if (size != 0) std::abort();  // only no bytes at all is an empty journal
  } else if (journal.problem.empty()) {
    std::abort();
  }
  // The same bytes as a manifest.
  Manifest patched;
  Status manifest = parseManifest(bytes, &patched);
  if (manifest.ok()) {
    for (const PatchedEntry& e : patched.entries) {
      if (e.name.empty() || e.size < 0 || e.originalSize < 0) std::abort();
      // Version 2 names each data file, inside the patch and with data.
      if (patched.version == 2 && (!isPatchFilePath(e.file) || e.size == 0)) std::abort();
      if (patched.version == 1 && !e.file.empty()) std::abort();
    }
    // What version 2 writes reads back as it was.
    if (patched.version == 2) {
      Manifest again;
      if (!parseManifest(encodeManifest(patched), &again).ok() || again.version != 2 ||
          again.entries != patched.entries || !(again.source == patched.source)) {
        std::abort();
      }
    }
  } else if (manifest.message().empty() || !patched.entries.empty()) {
    std::abort();
  }
  // An archive and a journal, from input that begins with the archive's
  // length in two bytes: every plan the judgement gives leaves every entry
  // it does not write pointing where it pointed, and what a plan leaves is
  // judged sound (or has no journal left).
  if (size >= 2) {
    const size_t n = data[0] | (size_t{data[1]} << 8);
    if (2 + n <= size) checkPlans(bytes.substr(2, n), bytes.substr(2 + n));
  }
  return 0;
}
