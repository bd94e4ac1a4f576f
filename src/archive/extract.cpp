#include "archive/extract.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "archive/archive.h"
#include "archive/entry_decision.h"
#include "archive/extraction.h"
#include "archive/file.h"
#include "archive/names.h"
#include "archive/journal_policy.h"
#include "archive/journal_view.h"
#include "archive/process.h"
#include "archive/update_report.h"

namespace {

// Opens the archive for reading under a shared lock, loads its index and
// judges its journal into *verdict: a failure says why the archive cannot
// be read. Warns about a journal that cannot be read and a run cut short,
// unless quiet leaves the journal's state to the caller to tell. With
// update, a journal that describes another version of the archive is
// compared with it: which of the entries it replaced that version changed.
// With changedOriginals, a journal that describes the archive has each
// original's data compared with the fingerprint it kept: the entries whose
// data no longer matches, in words.
Status openForReading(Archive& archive, const std::string& path, JournalVerdict* verdict,
                      std::string* journalPath, Console& console, bool quiet = false,
                      UpdateReport* update = nullptr,
                      std::vector<std::string>* changedOriginals = nullptr) {
  Status s = archive.open(path, File::Access::Read);
  if (s.ok()) s = archive.loadIndex();
  if (!s.ok()) return s;
  JournalView journal(archive);
  s = journal.open();
  *verdict = journal.verdict();
  *journalPath = journal.journalPath();
  if (s.ok() && changedOriginals != nullptr &&
      (verdict->state == JournalVerdict::State::Sound ||
       verdict->state == JournalVerdict::State::Unfinished)) {
    s = journal.checkOriginals(changedOriginals);
    if (!s.ok()) return s;
  }
  if (s.ok() && update != nullptr &&
      (verdict->state == JournalVerdict::State::Stale ||
       verdict->state == JournalVerdict::State::Original)) {
    Status compared = compareOriginals(journal.journal(), archive, update);
    if (!compared.ok()) {
      console.warning(compared.message() +
                      "; which entries the archive's new version changed is not known");
    }
  }
  if (!s.ok()) {
    console.warning(s.message());
  } else if (!quiet &&
             stepFor(JournalCommand::Read, *verdict, {}).reason == JournalStep::Reason::CutShort) {
    console.warning(path + ": " + verdict->why + "; the next run of repack will finish it, and " +
                    "this shows what the archive holds now");
  }
  return Status::Ok();
}

// Where an entry's data lies in the archive.
struct Span {
  int64_t start, end;
  size_t entry;
};

// The data of each entry of the archive (length bytes long) that has
// some, by where it starts; *outside counts those whose data lies past the
// archive's end, each named in an error.
std::vector<Span> spansOf(const Archive& archive, int64_t length, Console& console, long* outside) {
  const std::vector<IndexEntry>& entries = archive.entries();
  std::vector<Span> spans;
  *outside = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const int64_t start = archive.dataPosition(entries[i]);
    const int64_t end = start + static_cast<int64_t>(entries[i].size);
    if (end > length) {
      ++*outside;
      console.error(shownName(std::string(archive.nameOf(entries[i])), true) + ": its data (" +
                    std::to_string(entries[i].size) + " bytes at byte " + std::to_string(start) +
                    ") lies outside the archive (" + std::to_string(length) + " bytes)");
    }
    if (end > start) spans.push_back({start, end, i});
  }
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.start < b.start; });
  return spans;
}

// How the entries' data covers the archive's data area: the entries
// pointing outside the archive, those whose data overlaps another's, the
// data area's bytes and those of them that some entry's data (with its
// sector fill) covers.
struct Coverage {
  long outside = 0;
  long sharing = 0;
  int64_t dataArea = 0;
  int64_t covered = 0;
};

Coverage coverageOf(const Archive& archive, int64_t length, Console& console) {
  Coverage coverage;
  const std::vector<Span> spans = spansOf(archive, length, console, &coverage.outside);
  std::vector<bool> shares(archive.entries().size(), false);
  const int64_t dataStart = archive.dataStart();
  int64_t reach = -1, coveredTo = dataStart;
  size_t reacher = 0;
  for (const Span& span : spans) {
    if (span.start < reach) shares[span.entry] = shares[reacher] = true;
    if (span.end > reach) {
      reach = span.end;
      reacher = span.entry;
    }
    int64_t from = std::max(span.start, coveredTo);
    int64_t to = std::min(span.start + layout::paddedSize(span.end - span.start), length);
    if (to > from) {
      coverage.covered += to - from;
      coveredTo = to;
    }
  }
  coverage.sharing = static_cast<long>(std::count(shares.begin(), shares.end(), true));
  coverage.dataArea = std::max<int64_t>(0, length - dataStart);
  return coverage;
}

// What --restore and a fresh run of the same replacements give back: all
// that runs appended, less what the entries pointing past the original
// end take again.
int64_t givenBack(const Archive& archive, const JournalVerdict& verdict, int64_t length) {
  int64_t again = 0;
  for (const IndexEntry& e : archive.entries()) {
    if (archive.dataPosition(e) >= verdict.originalLength) again += layout::paddedSize(e.size);
  }
  // Where another program's data lies past the runs', --restore cuts
  // nothing.
  if (verdict.state == JournalVerdict::State::Sound && verdict.restore.cutTo < 0) {
    again = length - verdict.originalLength;
  }
  return std::max<int64_t>(0, length - verdict.originalLength - again);
}

}  // namespace

void listArchive(const std::string& archivePath, Selection& selection, Console& console,
                 FileSystem& fs) {
  Archive archive(fs);
  JournalVerdict verdict;
  std::string journalPath;
  Status s = openForReading(archive, archivePath, &verdict, &journalPath, console);
  if (!s.ok()) return console.error(s.message());
  int64_t length = 0;
  s = archive.length(&length);
  if (!s.ok()) return console.error(s.message());
  // Only a journal that describes the archive tells what is modded.
  const bool describes = !verdict.untrusted() && verdict.state != JournalVerdict::State::Original;
  if (verdict.untrusted()) {
    console.warning(journalPath + " does not describe " + archivePath + " (" + verdict.why +
                    "): no entry is shown as modded");
  }
  const ByPosition<EntryFields> originals =
      describes ? verdict.originals : ByPosition<EntryFields>{};
  std::string sourcePath;
  ReplacementScan scan(fs);
  std::unordered_map<std::string, std::string> feeds;  // by pathKey: the first entry found
  for (const IndexEntry& entry : archive.entries()) {
    std::string name(archive.nameOf(entry));
    if (!selection.takes(name)) continue;
    // The decision repack makes for this entry now.
    EntryDecision decision = decideEntry(scan, archive, entry, name, length, &sourcePath,
                                         describes ? &verdict.copies : nullptr);
    std::string action = decision.action == EntryDecision::Action::Replace     ? "replaced"
                         : decision.action == EntryDecision::Action::Unchanged ? "unchanged"
                         : decision.action == EntryDecision::Action::Blocked   ? "blocked"
                                                                               : "";
    if (decision.found) {
      // One file that feeds two entries, as the platform compares names.
      auto [first, added] = feeds.try_emplace(pathKey(nameAsText(sourcePath)), name);
      if (!added && first->second != name) {
        action += " (its file feeds " + shownName(first->second, true) + " too)";
      }
    }
    auto original = originals.find(entry.indexPos);
    bool modded = original != originals.end() && original->second != entry.fields();
    console.line(shownName(name, true) + "\t" + std::to_string(entry.size) + "\t" +
                 std::to_string(archive.dataPosition(entry)) + "\t" + action + "\t" +
                 (modded ? "modded" : ""));
    if (console.outClosed()) {
      // The reader has all it wanted (unpack --list | head).
      console.acceptClosedOut();
      return;
    }
  }
  selection.warnUnmatched(console);
}

void extractArchive(const std::string& archivePath, const std::string& folder, Selection& selection,
                    Console& console, bool originals, FileSystem& fs) {
  Archive archive(fs);
  JournalVerdict verdict;
  std::string journalPath;
  std::vector<std::string> changed;
  Status s = openForReading(archive, archivePath, &verdict, &journalPath, console, false, nullptr,
                            originals ? &changed : nullptr);
  if (!s.ok()) return console.error(s.message());
  if (!originals) {
    extractSelection(archive, folder, selection, console);
    return selection.warnUnmatched(console);
  }
  // What each entry held before the first recorded run: only a journal
  // that describes the archive can tell it.
  const std::string none =
      "; nothing extracted (unpack without --originals extracts what the "
      "entries hold now)";
  if (verdict.state == JournalVerdict::State::None) {
    return console.error(archivePath + ": there is no journal (" + journalPath +
                         ") to tell what its entries held before repack changed them" + none);
  }
  if (verdict.untrusted()) {
    return console.error(journalPath + " does not describe " + archivePath + " (" + verdict.why +
                         "): it cannot tell what the entries held before" + none);
  }
  if (!changed.empty()) {
    return console.error(journalPath + ": the originals of " + std::to_string(changed.size()) +
                         (changed.size() == 1 ? " entry are" : " entries are") +
                         " no longer what the journal kept (" + changed.front() +
                         (changed.size() > 1 ? "; and others" : "") + ")" + none);
  }
  // The archive is its original again: what the entries hold is the original.
  const ByPosition<EntryFields> again;
  const ByPosition<EntryFields>& fields =
      verdict.state == JournalVerdict::State::Original ? again : verdict.originals;
  extractSelection(archive, folder, selection, console, &fields);
  selection.warnUnmatched(console);
}

void checkArchive(const std::string& archivePath, Console& console, FileSystem& fs) {
  Archive archive(fs);
  JournalVerdict verdict;
  std::string journalPath;
  // Which entries a new version of the archive changed, as the next run of
  // repack will say.
  UpdateReport update;
  std::vector<std::string> changed;
  Status s = openForReading(archive, archivePath, &verdict, &journalPath, console, true, &update,
                            &changed);
  if (!s.ok()) return console.error(s.message());
  int64_t length = 0;
  s = archive.length(&length);
  if (!s.ok()) return console.error(s.message());
  const std::vector<IndexEntry>& entries = archive.entries();
  const auto [outside, sharing, dataArea, covered] = coverageOf(archive, length, console);

  console.line("entries: " + std::to_string(entries.size()));
  console.line("pointing outside the archive: " + std::to_string(outside));
  console.line("sharing their data with another entry: " + std::to_string(sharing));
  console.line("data area: " + std::to_string(dataArea) + " bytes");
  console.line("not covered by any entry: " + std::to_string(dataArea - covered) + " bytes");
  JournalFacts facts;
  facts.updated = update.any();
  const JournalStep step = stepFor(JournalCommand::Check, verdict, facts);
  if (step.action != JournalStep::Action::Proceed) {
    switch (step.reason) {
      case JournalStep::Reason::NoJournal:
        console.line("journal: none");
        break;
      case JournalStep::Reason::Stale:
        console.line("journal: stale");
        console.error(journalPath + " no longer matches " + archivePath + " (" + verdict.why +
                      ")");
        warnOfUpdate(update, archivePath, console);
        break;
      case JournalStep::Reason::Damaged:
        console.line("journal: damaged");
        console.error(journalPath + " is damaged (" + verdict.why + ")");
        break;
      case JournalStep::Reason::Unreadable:
        console.line("journal: unreadable");
        console.error(journalPath + " cannot be read (" + verdict.why + ")");
        break;
      case JournalStep::Reason::Updated:
        console.line("journal: stale");
        console.error(journalPath + " describes the original's length and fields, but " +
                      archivePath + " holds other data in some of them");
        warnOfUpdate(update, archivePath, console);
        break;
      default:  // the original again
        console.line("journal: done with; " + verdict.why);
        break;
    }
    return;
  }
  if (step.reason == JournalStep::Reason::CutShort) {
    console.line("journal: unfinished (" + verdict.why + "); the next run of repack finishes it");
  } else {
    console.line("journal: matches; " + std::to_string(verdict.runs) +
                 (verdict.runs == 1 ? " run" : " runs") + " can be undone");
  }
  // What --restore would put back must be what the journal kept.
  console.line("originals that no longer match the journal: " + std::to_string(changed.size()));
  for (const std::string& problem : changed) {
    console.error(problem + ": --restore, --undo and --originals refuse it");
  }
  console.line("given back by --restore and a fresh run: " +
               std::to_string(givenBack(archive, verdict, length)) + " bytes");
}
