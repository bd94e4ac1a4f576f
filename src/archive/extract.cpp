#include "archive/extract.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "archive/archive.h"
#include "archive/entry_decision.h"
#include "archive/file.h"
#include "archive/glob.h"
#include "archive/names.h"
#include "archive/journal_policy.h"
#include "archive/journal_view.h"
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

// name inside the folder as messages show it: one separator between
// them, whether or not the folder's name ends in one.
std::string under(const std::string& folder, const std::string& name) {
  if (!folder.empty() && isPathSeparator(folder.back())) return folder + name;
  return folder + "/" + name;
}

// Temporary files carry a marker no user would choose and the id of the
// process writing them: a run removes only those whose writer is gone, so
// never a user's file and never one that another running unpack writes.
constexpr std::string_view kTemporaryPrefix = ".unpack-tmp-c5f1e0-";
constexpr std::string_view kTemporarySuffix = ".tmp";

std::string temporaryName(long pid, long n) {
  return std::string(kTemporaryPrefix) + std::to_string(pid) + "-" + std::to_string(n) +
         std::string(kTemporarySuffix);
}

// Whether name is a temporary file of a run that is no longer running:
// the prefix, a process id, '-', a count, the suffix, nothing else.
bool isLeftover(const std::string& name) {
  if (name.size() <= kTemporaryPrefix.size() + kTemporarySuffix.size() ||
      name.compare(0, kTemporaryPrefix.size(), kTemporaryPrefix) != 0 ||
      name.compare(name.size() - kTemporarySuffix.size(), kTemporarySuffix.size(),
                   kTemporarySuffix) != 0) {
    return false;
  }
  const std::string middle = name.substr(
      kTemporaryPrefix.size(), name.size() - kTemporaryPrefix.size() - kTemporarySuffix.size());
  const size_t dash = middle.find('-');
  auto digits = [](const std::string& t) {
    return !t.empty() && t.size() <= 18 &&
           std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (dash == std::string::npos || !digits(middle.substr(0, dash)) ||
      !digits(middle.substr(dash + 1))) {
    return false;
  }
  return !processRunning(std::stol(middle.substr(0, dash)));
}

struct Extent {
  int64_t position;
  int64_t size;
};

class Extraction {
 public:
  // originals, where given, are fields to extract instead of the entries'
  // own, by position.
  Extraction(Archive& archive, std::string folder, Selection& selection, Console& console,
             const ByPosition<EntryFields>* originals = nullptr)
      : archive_(archive),
        folder_(std::move(folder)),
        selection_(selection),
        console_(console),
        originals_(originals) {}

  // Takes the entries at these positions only (before any selection).
  void only(const std::set<int64_t>* positions) { only_ = positions; }
  // Begins the summary line with the program's name.
  void summaryBy(std::string program) { program_ = std::move(program); }
  void run();
  long failed() const { return failed_; }

 private:
  // Writes the entry to its file: *written when it is there, written now
  // or found whole. A failure says why it is not.
  Status extract(const IndexEntry& entry, const std::string& name, bool* written);
  // Opens the folder that holds name's file below the target folder, one
  // component at a time; *leaf is the file's own name.
  Status folderOf(const std::string& name, const Folder** folder, std::string* leaf);
  // Whether the data of a and b are the same bytes.
  Status sameData(const Extent& a, const Extent& b, bool* same);

  // An entry not written, said why.
  static Status fail(const std::string& text) { return Status::IOError(text); }
  // Temporary files that a killed run left in a folder this run writes go,
  // the first time it opens it.
  void cleanUp(const Folder& folder, const std::string& folderName);

  Archive& archive_;
  std::string folder_;
  Selection& selection_;
  Console& console_;
  const ByPosition<EntryFields>* originals_;
  const std::set<int64_t>* only_ = nullptr;
  std::string program_ = "unpack";
  Folder root_;
  std::unordered_set<std::string> cleaned_;  // folders rid of leftovers
  long extracted_ = 0, alreadyThere_ = 0, kept_ = 0, failed_ = 0;
  bool stopped_ = false;  // the folder cannot be written into
  // The folder of the last entry written, which the next one often shares.
  std::string lastFolderName_;
  Folder lastFolder_;
  // What was written, by the path's pathKey: on Windows names that differ
  // in case only are one file. The name is the first entry's.
  struct Written {
    std::string name;
    Extent extent;
  };
  std::unordered_map<std::string, Written> written_;
  int64_t length_ = 0;
  long temporaries_ = 0;
};

void Extraction::run() {
  Status s = archive_.length(&length_);
  if (s.ok()) s = root_.openOrCreate(folder_);
  if (!s.ok()) {
    ++failed_;
    return console_.error(s.message() + "; nothing extracted");
  }
  cleanUp(root_, "");
  for (IndexEntry entry : archive_.entries()) {
    std::string name(archive_.nameOf(entry));
    if (only_ != nullptr && only_->count(entry.indexPos) == 0) continue;
    if (!selection_.takes(name)) continue;
    if (const std::string warning = unwritableNameWarning(name); !warning.empty()) {
      console_.warning(warning);
      continue;
    }
    if (originals_ != nullptr) {
      auto original = originals_->find(entry.indexPos);
      if (original != originals_->end()) {
        entry.offset = original->second.offset;
        entry.size = original->second.size;
      }
    }
    // Said once the file is there, so that no line names a file that then
    // failed.
    bool written = false;
    s = extract(entry, name, &written);
    if (!s.ok()) {
      console_.error(s.message());
      ++failed_;
    } else if (written) {
      console_.line("extracting " + under(folder_, shownName(name, false)));
    }
    if (stopped_) break;
  }
  if (program_.empty()) return;  // the caller sums up
  console_.note(program_ + ": " + std::to_string(extracted_) + " extracted, " +
                std::to_string(alreadyThere_) + " already there, " + std::to_string(kept_) +
                " kept, " + std::to_string(failed_) + " failed");
}

void Extraction::cleanUp(const Folder& folder, const std::string& folderName) {
  if (!cleaned_.insert(folderName).second) return;
  long removed = 0;
  Status s = folder.removeLeftovers(isLeftover, &removed);
  if (!s.ok()) console_.warning(s.message());
  if (removed > 0) {
    console_.warning(folder.name() + ": removed " + std::to_string(removed) + " temporary file" +
                     (removed == 1 ? "" : "s") + " of a run that was cut short");
  }
}

Status Extraction::folderOf(const std::string& name, const Folder** folder, std::string* leaf) {
  const size_t cut = lastComponentStart(name);
  *leaf = name.substr(cut);
  std::string folderName = name.substr(0, cut);
  *folder = &root_;
  if (folderName.empty()) return Status::Ok();
  if (folderName == lastFolderName_) {
    *folder = &lastFolder_;
    return Status::Ok();
  }
  lastFolderName_.clear();
  Folder current;
  const Folder* parent = &root_;
  for (size_t start = 0; start < folderName.size();) {
    const size_t end = separatorAfter(folderName, start);
    std::string component = folderName.substr(start, end - start);
    start = end + 1;
    if (component.empty() || component == ".") continue;  // "a//b" and "a/./b" stay in a
    Folder child;
    Status s = parent->openChild(
        component, under(folder_, shownName(folderName.substr(0, end), true)), &child);
    if (!s.ok()) return s;
    cleanUp(child, folderName.substr(0, end));
    current = std::move(child);
    parent = &current;
  }
  if (parent == &root_) return Status::Ok();
  lastFolder_ = std::move(current);
  lastFolderName_ = folderName;
  *folder = &lastFolder_;
  return Status::Ok();
}

Status Extraction::extract(const IndexEntry& entry, const std::string& name, bool* written) {
  // The folder is the user's own name: only the entry's part is escaped.
  const std::string shown = under(folder_, shownName(name, true));
  Extent extent{archive_.dataPosition(entry), static_cast<int64_t>(entry.size)};
  if (extent.position + extent.size > length_) {
    return fail(shown + ": its data (" + std::to_string(extent.size) + " bytes at byte " +
                std::to_string(extent.position) + ") runs past the end of the archive (" +
                std::to_string(length_) + " bytes); not written");
  }
  auto notWritten = [&](const Status& why) {
    return withOutcome(why.message(), shown, "not written", shown + " not written");
  };
  const std::string key = pathKey(nameAsText(name));
  auto first = written_.find(key);
  if (first != written_.end()) {
    bool same = false;
    Status s = sameData(first->second.extent, extent, &same);
    if (!s.ok()) return fail(s.message());
    const std::string earlier =
        first->second.name == name
            ? "an earlier entry has the same path"
            : "an earlier entry, " + shownName(first->second.name, true) +
                  ", has the same path here (" + whyOneFile(first->second.name, name) + ")";
    console_.warning(shown + ": " + earlier + " and " + (same ? "the same data" : "different data") +
                     "; the first one is kept");
    return Status::Ok();
  }

  const std::string alreadyThere = shown + ": a file is already there; it is left as it is";
  const Folder* folder = nullptr;
  std::string leaf;
  // Folders and files are made by the name as the file system spells it.
  Status s = folderOf(nameAsText(name), &folder, &leaf);
  if (!s.ok()) return fail(notWritten(s));
  if (leaf.empty() || leaf == ".") return fail(shown + ": the entry has no file name; not written");
  bool exists = false;
  s = folder->contains(leaf, &exists);
  if (!s.ok()) return fail(notWritten(s));
  if (exists) {
    // A rerun finishes what an earlier one began: a file that is exactly
    // the entry's bytes is done.
    File there;
    bool same = false;
    s = folder->openFile(leaf, &there);
    // A folder, a link or a device there is not ours to read.
    if (s.code() == Status::Code::NotRegular) return fail(alreadyThere);
    int64_t size = 0;
    if (s.ok()) s = there.size(&size);
    if (s.ok()) s = archive_.holdsSameBytes(entry, there, size, length_, &same);
    if (!s.ok()) return fail(notWritten(s));
    if (!same) {
      // Most often the user's own edit of an earlier extraction: kept, and
      // not a failure.
      ++kept_;
      console_.warning(shown +
                       ": a file is already there and differs from the entry; it is kept (to "
                       "get the entry's data, extract into another folder: unpack ARCHIVE "
                       "FOLDER)");
      return Status::Ok();
    }
    ++alreadyThere_;
    written_.emplace(key, Written{name, extent});
    *written = true;
    return Status::Ok();
  }
  // A folder that takes no file (no right, a full disk, a read-only file
  // system) takes none of the entries after this one either.
  auto stop = [&](const Status& why) {
    stopped_ = true;
    return fail(notWritten(why) + ", and the extraction stops: " + folder->name() +
                " cannot be written into");
  };

  File out;
  std::string temporary;
  do {
    temporary = temporaryName(processId(), ++temporaries_);
    s = folder->createFile(temporary, &out);
  } while (s.code() == Status::Code::AlreadyExists);
  if (s.code() == Status::Code::Denied || s.code() == Status::Code::NoSpace) return stop(s);
  if (!s.ok()) return fail(notWritten(s));

  // The file takes its real name only once it is whole, so a killed run
  // leaves no partial file under a real name. It is not synced first: a
  // sync per file made extracting 20,000 entries twenty times slower.
  s = archive_.copyEntry(entry, out);
  out.close();
  if (s.ok()) s = folder->renameNoReplace(temporary, leaf);
  if (s.ok()) {
    written_.emplace(key, Written{name, extent});
    ++extracted_;
    *written = true;
    return Status::Ok();
  }
  Status removed = folder->remove(temporary);
  std::string left =
      removed.ok() ? "" : "; its temporary file is left behind (" + removed.message() + ")";
  if (s.code() == Status::Code::AlreadyExists) return fail(alreadyThere + left);
  if (s.code() == Status::Code::NoSpace) return stop(s.followedBy(left));
  return fail(notWritten(s) + left);
}

Status Extraction::sameData(const Extent& a, const Extent& b, bool* same) {
  *same = false;
  if (a.size != b.size) return Status::Ok();
  return archive_.sameData(a.position, b.position, a.size, same);
}

}  // namespace

namespace {

// The spelling names and patterns are matched in.
std::string matchedSpelling(std::string text) {
#ifdef _WIN32
  std::replace(text.begin(), text.end(), '\\', '/');
#endif
  return text;
}

}  // namespace

Selection::Selection(std::vector<std::string> patterns)
    : given_(std::move(patterns)), matched_(given_.size(), false) {
  for (const std::string& pattern : given_) patterns_.push_back(matchedSpelling(pattern));
}

bool Selection::takes(std::string_view name) {
  if (patterns_.empty()) return true;
#ifdef _WIN32
  const std::string spelled = matchedSpelling(nameAsText(std::string(name)));
  name = spelled;
#endif
  bool taken = false;
  for (size_t i = 0; i < patterns_.size(); ++i) {
    if (globMatch(patterns_[i], name)) matched_[i] = taken = true;
  }
  return taken;
}

void Selection::warnUnmatched(Console& console) const {
  for (size_t i = 0; i < patterns_.size(); ++i) {
    if (!matched_[i]) console.warning("--include " + given_[i] + " matches no entry");
  }
}

void listArchive(const std::string& archivePath, Selection& selection, Console& console) {
  Archive archive;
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
  ReplacementScan scan;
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
                    Console& console, bool originals) {
  Archive archive;
  JournalVerdict verdict;
  std::string journalPath;
  std::vector<std::string> changed;
  Status s = openForReading(archive, archivePath, &verdict, &journalPath, console, false, nullptr,
                            originals ? &changed : nullptr);
  if (!s.ok()) return console.error(s.message());
  if (!originals) {
    Extraction(archive, folder, selection, console).run();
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
  Extraction(archive, folder, selection, console, &fields).run();
  selection.warnUnmatched(console);
}

void checkArchive(const std::string& archivePath, Console& console) {
  Archive archive;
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
  const int64_t dataStart = archive.dataStart();

  struct Span {
    int64_t start, end;
    size_t entry;
  };
  std::vector<Span> spans;
  long outside = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const int64_t start = archive.dataPosition(entries[i]);
    const int64_t end = start + static_cast<int64_t>(entries[i].size);
    if (end > length) {
      ++outside;
      console.error(shownName(std::string(archive.nameOf(entries[i])), true) + ": its data (" +
                    std::to_string(entries[i].size) + " bytes at byte " + std::to_string(start) +
                    ") lies outside the archive (" + std::to_string(length) + " bytes)");
    }
    if (end > start) spans.push_back({start, end, i});
  }
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.start < b.start; });

  // Entries whose data overlaps another's, and the bytes of the data area
  // that some entry's data (with its sector fill) covers.
  std::vector<bool> shares(entries.size(), false);
  int64_t reach = -1, covered = 0, coveredTo = dataStart;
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
      covered += to - from;
      coveredTo = to;
    }
  }
  const long sharing = static_cast<long>(std::count(shares.begin(), shares.end(), true));
  const int64_t dataArea = std::max<int64_t>(0, length - dataStart);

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
  // What --restore and a fresh run of the same replacements give back: all
  // that runs appended, less what the entries pointing past the original
  // end take again.
  int64_t again = 0;
  for (const IndexEntry& e : entries) {
    if (archive.dataPosition(e) >= verdict.originalLength) again += layout::paddedSize(e.size);
  }
  // Where another program's data lies past the runs', --restore cuts
  // nothing.
  if (verdict.state == JournalVerdict::State::Sound && verdict.restore.cutTo < 0) {
    again = length - verdict.originalLength;
  }
  console.line("given back by --restore and a fresh run: " +
               std::to_string(std::max<int64_t>(0, length - verdict.originalLength - again)) +
               " bytes");
}

long extractEntries(Archive& archive, const std::string& folder, const std::set<int64_t>& positions,
                    Console& console, const std::string& program) {
  Selection all;
  Extraction extraction(archive, folder, all, console);
  extraction.only(&positions);
  extraction.summaryBy(program);
  extraction.run();
  return extraction.failed();
}
