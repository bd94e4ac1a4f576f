// libFuzzer target: any byte string as an archive either loads into a sound
// list of entries or is refused as damaged, and as a journal either parses
// into records that hold together or is refused; never a crash, a hang or
// a read past a buffer. The bytes reach both straight from memory.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "archive/archive.h"
#include "archive/journal.h"
#include "archive/journal_check.h"
#include "archive/names.h"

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
      std::string name = e.name();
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
          r.kind != JournalRecord::Kind::Restore) {
        std::abort();
      }
      if (r.fields.size() > size / layout::kFieldChangeSize) std::abort();
    }
    if (journal.validEnd > length) std::abort();
  } else if (journal.problem.empty()) {
    std::abort();
  }
  if (s.ok()) {
    JournalVerdict v = classifyJournal(journal, index, length);
    for (const ArchivePlan* plan : {&v.finish, &v.undo, &v.restore}) {
      if (plan->cutTo >= 0 && plan->cutTo < index.end) std::abort();
    }
  }
  return 0;
}
