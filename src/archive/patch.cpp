#include "archive/patch.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "archive/archive.h"
#include "archive/entry_decision.h"
#include "archive/layout.h"
#include "archive/names.h"
#include "archive/patch_manifest.h"
#include "archive/journal_policy.h"
#include "archive/journal_writer.h"
#include "archive/update_report.h"

namespace {

// A replacement found under gameFiles/ that differs from its entry's data:
// what the space check counts and the append pass copies.
struct PlannedCopy {
  size_t entry;  // its position in the archive's entries
  std::string sourcePath;
  std::string shown;  // its path as messages show it
  FileStamp stamp;    // as measured when it was found
  File source;        // still open from the scan, up to the run's budget
};

// An entry whose new data is in the archive and whose fields still hold
// their old values on disk.
struct StagedEntry {
  size_t entry;
  EntryFields before;  // the fields as they stand
  EntryFields after;   // pointing at the new data
  std::string shownPath;
  FileStamp source;                          // the replacement, as it was copied
  std::optional<RecordedOriginal> original;  // the first time the journal replaces it
};

// Shows how far a long append has come, on a status line.
class Progress {
 public:
  Progress(Console& console, int64_t total) : console_(console), total_(total) {}
  ~Progress() { console_.clearStatus(); }

  // done bytes of the run's total copied, now copying shown.
  void update(int64_t done, const std::string& shown);

 private:
  Console& console_;
  const int64_t total_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_{};
};

void Progress::update(int64_t done, const std::string& shown) {
  auto now = std::chrono::steady_clock::now();
  if (now - last_ < std::chrono::milliseconds(200)) return;
  last_ = now;
  double seconds = std::chrono::duration<double>(now - start_).count();
  auto mib = [](double bytes) { return std::to_string(static_cast<long long>(bytes / 1048576)); };
  std::string text = "repack: " + mib(static_cast<double>(done)) + " of " +
                     mib(static_cast<double>(total_)) + " MiB";
  if (seconds > 0.05) text += ", " + mib(static_cast<double>(done) / seconds) + " MiB/s";
  text += ", " + shown;
  if (text.size() > 79) text = text.substr(0, 76) + "...";
  console_.status(text);
}

// A shared patch's manifest, as a run uses it: what it lists, by name.
struct PatchManifest {
  std::vector<PatchedEntry> entries;
  std::unordered_map<std::string, const PatchedEntry*> byName;
};

// How names must match the index's, as this platform compares them.
#ifdef _WIN32
constexpr const char* kCaseRule = ", but for case, which Windows does not tell apart";
#else
constexpr const char* kCaseRule = ", case included";
#endif

// A run that would open fewer files than this opens each as it decides
// it: threads to open them would cost more than they save.
constexpr size_t kOpenedAheadFrom = 64;

class Patch {
 public:
  Patch(Archive& archive, JournalWriter& tx, Console& console, ReplacementScan& scan,
        const PatchManifest* manifest, bool force, JournalWriter::Recording recording)
      : archive_(archive),
        tx_(tx),
        console_(console),
        manifest_(manifest),
        force_(force),
        recording_(recording),
        scan_(scan) {}

  // The scan over the index: announces every replacement found under
  // gameFiles/ and keeps those that differ from their entry's data.
  void findReplacements(bool compareAll);
  // After the scan, with a manifest: names in one error the entries it
  // left as they were because they are not the version the patch was made
  // for, and those whose files are missing.
  void reportPatch();
  // After a run that found replacements: names the files under gameFiles/
  // that no entry names, where some are.
  void warnUnnamed();
  // Checks that the disk has room for all of them and their record in the
  // journal, and begins the journal's record: a failure says why not, and
  // then none of them is appended.
  Status reserve();
  // Appends them, in index order.
  void appendReplacements();
  // Points the entries at their new data, durably.
  void commit();
  // The run in one line, after a run that found replacements.
  void summarize();

 private:
  void appendReplacement(PlannedCopy& planned, Progress* progress);
  // What the entry holds against the manifest's line for it.
  enum class PatchFit { MadeFor, Applied, Other };
  Status fitOf(const IndexEntry& entry, const PatchedEntry& patched, PatchFit* fit);
  // After a run that found no replacement: says why, where gameFiles/ is
  // missing or holds only files that no entry names.
  void explainNothingFound();
  // The files under gameFiles/ that no entry names, and whether gameFiles/
  // is a folder; false after a warning where it cannot be read.
  bool findUnnamed(std::vector<std::string>* unnamed, bool* isFolder);
  // Lists the first of them, each with the entry whose name it most likely
  // misspells, then how many more.
  void listUnnamed(const std::vector<std::string>& unnamed);
  void fail(const std::string& text) {
    console_.error(text);
    ++failed_;
  }
  void cutBack(int64_t length);

  Archive& archive_;
  JournalWriter& tx_;
  Console& console_;
  const PatchManifest* manifest_;  // none without one
  const bool force_;
  const JournalWriter::Recording recording_;
  std::vector<std::string> otherVersion_;        // entries the manifest's check left, as shown
  std::unordered_set<std::string> listedFound_;  // names of the manifest found under gameFiles/
  ReplacementScan& scan_;
  // The files found, by pathKey, each with the first entry it feeds.
  std::unordered_map<std::string, std::string> named_;
  std::vector<PlannedCopy> planned_;
  std::vector<StagedEntry> replaced_;
  int64_t originalLength_ = -1;
  int64_t copied_ = 0;  // bytes of replacements appended so far
  // Every file announced is counted once: added, unchanged, failed or
  // skipped (empty, or not a regular file).
  long found_ = 0, unchanged_ = 0, failed_ = 0, added_ = 0, skipped_ = 0;
  int64_t addedBytes_ = 0;
};

void Patch::findReplacements(bool compareAll) {
  Status s = archive_.length(&originalLength_);
  if (!s.ok()) {
    originalLength_ = -1;
    return console_.error(s.message() + "; nothing was added");
  }
  // One buffer for every entry's path, and for the key and the line of
  // each file found: the scan allocates nothing per entry.
  std::string sourcePath, key, line;
  // Replacements to copy stay open from the scan to their copy, as many as
  // the system lets a process hold with room to spare; the rest are opened
  // again when they are copied.
  const long keepOpen = openFileBudget();
  const ByPosition<RecordedCopy>* copies = compareAll ? nullptr : &tx_.verdict().copies;
  const std::vector<IndexEntry>& entries = archive_.entries();
  // A large index is told apart on several threads first.
  std::vector<uint8_t> marked;
  const bool anyMarked = scan_.markAbsent(
      entries.size(),
      [&](size_t i) {
        return IndexName{archive_.nameOf(entries[i]), entries[i].dirNameLength,
                         entries[i].dirRecord};
      },
      &marked);
  // The entries that may have a file, in index order: most have none, the
  // listings say so, and that is all. Of those, the files the listings show
  // are opened first where there are many, several at a time (up to the
  // number kept open), but for those the journal may find unchanged
  // without an open.
  std::vector<size_t> candidates;
  std::vector<size_t> toOpen;  // of candidates
  for (size_t i = 0; i < entries.size(); ++i) {
    if (anyMarked && marked[i]) continue;
    const IndexEntry& entry = entries[i];
    const std::string_view name = archive_.nameOf(entry);
    const FolderListing::Answer answer =
        scan_.listedAnswer(name, entry.dirNameLength, entry.dirRecord);
    if (answer == FolderListing::Answer::Absent) continue;
    if (answer == FolderListing::Answer::Present && static_cast<long>(toOpen.size()) < keepOpen &&
        (copies == nullptr || copies->find(entry.indexPos) == copies->end()) &&
        nameWindowsRewrites(name).empty()) {
      toOpen.push_back(candidates.size());
    }
    candidates.push_back(i);
  }
  std::vector<OpenedAhead> ahead;
  if (toOpen.size() >= kOpenedAheadFrom) {
    ahead.resize(toOpen.size());
    for (size_t j = 0; j < toOpen.size(); ++j) {
      ahead[j].path.assign(kGameFiles);
      ahead[j].path.append(archive_.nameOf(entries[candidates[toOpen[j]]]));
    }
    openAhead(archive_, &ahead);
  }
  size_t nextAhead = 0;  // the first of ahead not taken yet
  for (size_t k = 0; k < candidates.size(); ++k) {
    const size_t i = candidates[k];
    const std::string_view name = archive_.nameOf(entries[i]);
    OpenedAhead* opened = nullptr;
    if (nextAhead < ahead.size() && toOpen[nextAhead] == k) opened = &ahead[nextAhead++];
    EntryDecision decision = decideEntry(scan_, archive_, entries[i], name, originalLength_,
                                         &sourcePath, copies, opened);
    if (decision.found) {
      ++found_;
      if (manifest_ != nullptr) listedFound_.insert(std::string(name));
      pathKeyOfName(sourcePath, &key);
      auto [first, added] = named_.try_emplace(key, name);
      line.assign("adding ");
      appendShownName(sourcePath, false, &line);
      console_.line(line);
      if (!decision.warning.empty()) console_.warning(decision.warning);
      if (!added && first->second != name) {
        // Two names of one file, as the platform compares names.
        console_.warning(shownName(sourcePath, true) + " feeds two entries, " +
                         shownName(first->second, true) + " and " +
                         shownName(std::string(name), true) + ": " +
                         whyOneFile(first->second, name));
      }
    }
    switch (decision.action) {
      case EntryDecision::Action::None:
        if (decision.found) ++skipped_;  // empty: the entry stays as it is
        break;
      case EntryDecision::Action::Blocked:
        if (decision.isError) {
          console_.error(decision.why.message());
          if (decision.found) ++failed_;
        } else {
          console_.warning(decision.why.message());
          if (decision.found) ++skipped_;
        }
        break;
      case EntryDecision::Action::Unchanged:
        ++unchanged_;  // the entry holds these bytes already: nothing to append
        break;
      case EntryDecision::Action::Replace:
        if (manifest_ != nullptr) {
          auto listed = manifest_->byName.find(std::string(name));
          if (listed != manifest_->byName.end()) {
            PatchFit fit = PatchFit::Other;
            Status checked = fitOf(entries[i], *listed->second, &fit);
            if (!checked.ok()) {
              fail(withOutcome(
                  checked.message(), shownName(sourcePath, true), "the entry is left unchanged",
                  "the entry for " + shownName(sourcePath, true) + " is left unchanged"));
              break;
            }
            if (fit == PatchFit::Applied) {
              ++unchanged_;  // the patch is in already
              break;
            }
            if (fit == PatchFit::Other && !force_) {
              otherVersion_.push_back(shownName(std::string(name), true));
              ++failed_;
              break;
            }
          }
        }
        if (static_cast<long>(planned_.size()) >= keepOpen) decision.source.close();
        planned_.push_back({i, sourcePath, shownName(sourcePath, true), decision.stamp,
                            std::move(decision.source)});
        break;
    }
  }
  if (found_ == 0) explainNothingFound();
}

Status Patch::reserve() {
  if (planned_.empty()) return Status::Ok();
  int64_t at = 0;
  Status s = archive_.appendPosition(originalLength_, &at);
  // The run's record as it will be, but for the fingerprints' values.
  JournalRecord record;
  for (const PlannedCopy& p : planned_) {
    const IndexEntry& e = archive_.entries()[p.entry];
    FieldChange& c = record.fields.emplace_back();
    c.source = p.stamp;
    if (tx_.keepsOriginalAt(e.indexPos)) c.original = {std::string(archive_.nameOf(e)), {}};
  }
  int64_t needed = at - originalLength_ + tx_.journalBytes(record);
  for (const PlannedCopy& p : planned_) needed += layout::paddedSize(p.stamp.size);
  int64_t available = 0;
  if (s.ok()) s = archive_.freeSpace(&available);
  if (s.ok() && needed <= available) {
    // The journal is made durable, or found writable, before the first byte.
    s = tx_.begin(originalLength_, console_, recording_);
    if (s.ok()) return s;
  } else if (s.ok()) {
    s = Status::IOError(archive_.path() + ": not enough free space: the run needs " +
                        std::to_string(needed) + " bytes and the disk has " +
                        std::to_string(available) + " bytes free");
  }
  failed_ += static_cast<long>(planned_.size());
  planned_.clear();
  return s.followedBy("; nothing was added");
}

void Patch::appendReplacements() {
  int64_t total = 0;
  for (const PlannedCopy& p : planned_) total += p.stamp.size;
  std::optional<Progress> progress;
  if (console_.showsStatus(total)) progress.emplace(console_, total);
  for (PlannedCopy& p : planned_) appendReplacement(p, progress ? &*progress : nullptr);
}

Status Patch::fitOf(const IndexEntry& entry, const PatchedEntry& patched, PatchFit* fit) {
  Fingerprint now;
  Status s = archive_.fingerprintOf(entry, originalLength_, &now);
  if (!s.ok()) return s;
  if (entry.size == patched.originalSize && now == patched.original) {
    *fit = PatchFit::MadeFor;
  } else if (entry.size == patched.size && now == patched.data) {
    *fit = PatchFit::Applied;
  } else {
    // Replaced by an earlier run (this patch's earlier release, say): what
    // it was made from is the entry's original, still in the archive.
    *fit = PatchFit::Other;
    auto original = tx_.verdict().originals.find(entry.indexPos);
    if (original == tx_.verdict().originals.end()) return Status::Ok();
    IndexEntry before = entry;
    before.offset = original->second.offset;
    before.size = original->second.size;
    s = archive_.fingerprintOf(before, originalLength_, &now);
    if (!s.ok()) return s;
    if (before.size == patched.originalSize && now == patched.original) *fit = PatchFit::MadeFor;
  }
  return Status::Ok();
}

void Patch::reportPatch() {
  if (manifest_ == nullptr) return;
  const std::string manifest(kManifestName);
  auto listed = [](const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names) out += (out.empty() ? "" : ", ") + name;
    return out;
  };
  if (!otherVersion_.empty()) {
    console_.error(manifest + ": " + std::to_string(otherVersion_.size()) +
                   (otherVersion_.size() == 1 ? " entry" : " entries") +
                   " not applied, made for another version of this entry: the game's copy "
                   "differs: " +
                   listed(otherVersion_) + " (repack --force applies " +
                   (otherVersion_.size() == 1 ? "it" : "them") + " all the same)");
  }
  std::vector<std::string> missing;
  for (const PatchedEntry& e : manifest_->entries) {
    if (listedFound_.count(e.name) == 0) missing.push_back(shownName(e.name, true));
  }
  if (!missing.empty()) {
    console_.error(manifest + " lists " + std::to_string(missing.size()) +
                   (missing.size() == 1 ? " entry whose file is" : " entries whose files are") +
                   " not under " + std::string(kGameFiles) +
                   (missing.size() == 1 ? ", and it was" : ", and they were") +
                   " not applied (copy the patch's folder again): " + listed(missing));
  }
}

void Patch::explainNothingFound() {
  // With nothing found, every file there is one that no entry names.
  std::vector<std::string> unnamed;
  bool isFolder = false;
  if (!findUnnamed(&unnamed, &isFolder)) return;
  const std::string folder(kGameFiles.substr(0, kGameFiles.size() - 1));
  if (!isFolder) {
    return console_.warning("there is no " + folder +
                            "/ folder in the working directory: nothing to add");
  }
  const size_t files = unnamed.size();
  if (files == 0) return;  // emptied once its files were applied
  console_.warning(
      folder + "/ holds " + std::to_string(files) + (files == 1 ? " file" : " files") +
      ", but no entry of the archive's index names " + (files == 1 ? "it" : "any of them") +
      ": names must match the index exactly" + std::string(kCaseRule) +
      " (unpack --list shows them)");
  listUnnamed(unnamed);
}

void Patch::warnUnnamed() {
  if (found_ == 0) return;  // explainNothingFound said it
  std::vector<std::string> unnamed;
  bool isFolder = false;
  if (!findUnnamed(&unnamed, &isFolder) || unnamed.empty()) return;
  const size_t n = unnamed.size();
  console_.warning(std::to_string(n) + (n == 1 ? " file" : " files") + " under " +
                   std::string(kGameFiles) + (n == 1 ? " is" : " are") +
                   " named by no entry of the archive's index, and " + (n == 1 ? "was" : "were") +
                   " not added (repack --quiet-unnamed leaves this out):");
  listUnnamed(unnamed);
}

bool Patch::findUnnamed(std::vector<std::string>* unnamed, bool* isFolder) {
  // The scan's own listings where they hold every name, else a walk.
  std::vector<std::string> files;
  if (!scan_.files(&files, isFolder)) {
    Status s =
        listFiles(std::string(kGameFiles.substr(0, kGameFiles.size() - 1)), &files, isFolder);
    if (!s.ok()) {
      console_.warning(s.message());
      return false;
    }
  }
  unnamed->clear();
  std::string key;
  for (std::string& file : files) {
    pathKeyInto(file, &key);
    if (named_.count(key) == 0) unnamed->push_back(std::move(file));
  }
  std::sort(unnamed->begin(), unnamed->end());
  return true;
}

void Patch::listUnnamed(const std::vector<std::string>& unnamed) {
  constexpr size_t kShown = 20;
  // Every entry's loose spelling, made only where there is something to
  // hint at.
  std::unordered_map<std::string, std::string> loose;
  for (const IndexEntry& e : archive_.entries()) {
    const std::string name = nameAsText(std::string(archive_.nameOf(e)));
    loose.emplace(looseKey(name), name);
  }
  // A file that most likely misspells an entry's name first: the one to
  // act on.
  std::vector<std::string> lines, others;
  for (const std::string& file : unnamed) {
    auto like = loose.find(looseKey(std::string_view(file).substr(kGameFiles.size())));
    if (like == loose.end()) {
      others.push_back("  " + escapeName(file, true));
    } else {
      lines.push_back("  " + escapeName(file, true) + ": the entry " +
                      escapeName(like->second, true) +
                      " differs from it only in case or separators");
    }
  }
  lines.insert(lines.end(), others.begin(), others.end());
  for (size_t i = 0; i < lines.size() && i < kShown; ++i) console_.note(lines[i]);
  if (lines.size() > kShown)
    console_.note("  and " + std::to_string(lines.size() - kShown) + " more");
}

void Patch::appendReplacement(PlannedCopy& p, Progress* progress) {
  auto unchanged = [&](const std::string& message) {
    return withOutcome(message, p.shown, "the entry is left unchanged",
                       "the entry for " + p.shown + " is left unchanged");
  };
  int64_t length = 0;
  Status s = archive_.length(&length);
  if (!s.ok()) return fail(s.message() + "; " + p.shown + " was not added");
  int64_t at = 0;
  s = archive_.appendPosition(length, &at);
  if (!s.ok()) return fail(s.message() + "; " + p.shown + " was not added");
  int64_t sectors = (at - archive_.dataStart()) / layout::kSectorSize;
  if (sectors >= layout::kFieldLimit) {
    return fail(archive_.path() + ": too large to take another entry (its data area holds " +
                std::to_string(sectors) + " sectors); " + p.shown + " was not added");
  }

  // Checked again (and opened again, where it was closed): it must still be
  // the file that was measured, and stay so while it is copied, or the
  // entry would point at a mixture of two versions (or at more than the
  // space check counted).
  const std::string changed =
      p.shown + ": changed while it was copied (another program wrote to it)";
  // A file still open from the scan is the one measured: any change since
  // shows in its stamp after the copy, which is then cut back.
  File source = std::move(p.source);
  FileStamp stamp = p.stamp;
  if (!source.isOpen()) {
    s = openReplacementFor(archive_, p.sourcePath, p.shown, &source, &stamp);
    if (!s.ok()) return fail(unchanged(s.message()));
    if (!(stamp == p.stamp)) return fail(unchanged(changed));
  }

  // The first time the journal replaces the entry, it keeps what the entry
  // held: a later version of the archive is compared with it.
  const IndexEntry& e = archive_.entries()[p.entry];
  std::optional<RecordedOriginal> original;
  if (tx_.keepsOriginalAt(e.indexPos)) {
    Fingerprint fingerprint;
    s = archive_.fingerprintOf(e, length, &fingerprint);
    if (!s.ok()) return fail(unchanged(s.message()));
    original = RecordedOriginal{std::string(archive_.nameOf(e)), fingerprint};
  }

  // Up to the limit and no further: a file that has grown to it since it
  // was measured is refused too.
  int64_t bytes = 0;
  const int64_t before = copied_;
  std::function<void(int64_t)> onCopied;
  if (progress) onCopied = [&](int64_t n) { progress->update(before + n, p.shown); };
  s = archive_.appendReplacement(source, length, at, layout::kFieldLimit, &bytes, onCopied);
  copied_ += bytes;
  FileStamp after;
  if (s.ok()) s = source.stamp(&after);
  if (s.ok() && (!(after == stamp) || bytes != stamp.size)) {
    s = Status::IOError(changed);
  }
  if (!s.ok()) {
    fail(unchanged(s.message()));
    return cutBack(length);
  }

  replaced_.push_back({p.entry,
                       e.fields(),
                       {static_cast<uint32_t>(sectors), static_cast<uint32_t>(bytes)},
                       p.shown,
                       stamp,
                       std::move(original)});
}

void Patch::cutBack(int64_t length) {
  Status s = archive_.cutBack(length);
  if (!s.ok()) {
    console_.error(s.message() + "; " + std::to_string(length) +
                   " bytes were to stay, the bytes after them are unused");
  }
}

void Patch::summarize() {
  if (found_ == 0) return;
  int64_t length = 0;
  Status s = archive_.length(&length);
  std::string growth;
  if (s.ok()) {
    growth = "; the archive grew by " + std::to_string(length - originalLength_) + " bytes";
  } else {
    console_.error(s.message());
    growth = "; the archive's length could not be read";
  }
  auto count = [](long n, const char* what) { return std::to_string(n) + " " + what; };
  console_.note("repack: " + count(added_, "added") + " (" + std::to_string(addedBytes_) +
                " bytes), " + count(unchanged_, "unchanged") + ", " + count(failed_, "failed") +
                ", " + count(skipped_, "skipped") + growth);
}

// Points the entries at their new data through the journal's protocol.
void Patch::commit() {
  if (replaced_.empty()) return tx_.abandon();
  std::vector<JournalWriter::Staged> staged;
  for (const StagedEntry& r : replaced_) {
    JournalWriter::Staged e;
    e.change.position = archive_.entries()[r.entry].indexPos;
    e.change.before = r.before;
    e.change.after = r.after;
    e.change.source = r.source;
    e.change.original = r.original;
    e.shown = r.shownPath;
    staged.push_back(std::move(e));
  }
  // The sync of a large run takes a while: the status line says so rather
  // than vanish with the copy's.
  int64_t bytes = 0;
  for (const StagedEntry& r : replaced_) bytes += r.after.size;
  if (console_.showsStatus(bytes)) console_.status("repack: syncing to disk");
  const bool committed = tx_.commit(staged, originalLength_, console_);
  console_.clearStatus();
  if (!committed) {
    failed_ += static_cast<long>(replaced_.size());
    return tx_.abandon();
  }
  added_ = static_cast<long>(replaced_.size());
  for (const StagedEntry& r : replaced_) addedBytes_ += r.after.size;
}

// An archive cut inside its data area (an interrupted download or copy)
// is refused like a damaged index: new data would land exactly where the
// cut entries point, and they would read other entries' bytes.
Status refuseTruncated(Archive& archive) {
  int64_t length = 0;
  Status s = archive.length(&length);
  if (!s.ok()) return s;
  if (archive.index().dataEnd <= length) return Status::Ok();
  long past = 0;
  for (const IndexEntry& entry : archive.entries()) {
    if (entry.size > 0 && archive.dataPosition(entry) + static_cast<int64_t>(entry.size) > length) {
      ++past;
    }
  }
  if (past == 0) return Status::Ok();
  return Status::Error(
      Status::Code::Corrupt,
      archive.path() + ": " + std::to_string(past) +
          (past == 1 ? " entry points" : " entries point") + " past the end of the archive (" +
          std::to_string(length) +
          " bytes): it is truncated, as an interrupted download or copy leaves it; nothing was "
          "added: the game's own file check repairs it");
}

// Before anything else: finishes what a run, undo or restore cut short
// left, and sets a journal that cannot be trusted aside; an error where
// neither can be done, and the run adds nothing. What to do with the
// journal is asked of stepFor; this acts on its answer.
Status startJournal(Archive& archive, JournalWriter& tx, Console& console) {
  using Action = JournalStep::Action;
  using Reason = JournalStep::Reason;
  Status s = tx.open();
  if (!s.ok()) return s;
  // The verdict is read where it stands, not copied (it holds an entry for
  // each recorded field): what is needed of it after the journal changes is
  // kept first.
  const std::string& journal = tx.journalPath();
  JournalFacts facts;
  JournalStep step = stepFor(JournalCommand::Run, tx.verdict(), facts);
  if (step.action == Action::FinishCutShort) {
    const std::string finished = tx.verdict().finished();
    s = tx.finishCutShort();
    if (!s.ok()) return s;
    console.warning(archive.path() + ": " + finished);
    facts.after = JournalFacts::After::Finishing;
    step = stepFor(JournalCommand::Run, tx.verdict(), facts);
  }
  if (step.action == Action::Proceed) return Status::Ok();
  const JournalVerdict& now = tx.verdict();
  // A new version of the archive (a game update, or its file check putting
  // the original back): the originals the journal keeps tell which entries
  // it changed, before the journal goes.
  UpdateReport update;
  Status compared;
  if (now.state == JournalVerdict::State::Original || now.state == JournalVerdict::State::Stale) {
    compared = compareOriginals(tx.journal(), archive, &update);
    facts.originalsCompared = compared.ok();
    facts.updated = update.any();
  }
  // The original again by length and fields, and by data and index where
  // the journal kept their fingerprints (repack 1.1 kept none).
  if (now.state == JournalVerdict::State::Original && compared.ok()) {
    s = tx.indexAsItBegan(nullptr, &facts.indexAsItBegan);
    if (!s.ok()) return s.followedBy("; nothing was added");
  }
  step = stepFor(JournalCommand::Run, now, facts);
  if (step.action == Action::Refuse) {
    if (step.reason == Reason::OriginalsNotCompared) {
      // Not known to be the original again: nothing may be dropped.
      return compared.followedBy(
          "; the originals " + journal +
          " kept could not be compared with the archive, so whether it is the original again is "
          "not known; nothing was added");
    }
    // Not judged, so never set aside: it may well describe this archive.
    return Status::Error(Status::Code::Denied,
                         journal + " cannot be read (" + now.why +
                             "): it may record earlier runs, and a run beside it would leave them "
                             "unknown; nothing was added (make it readable, then run repack "
                             "again)");
  }
  if (!compared.ok()) {
    console.warning(compared.message() +
                    "; which entries the archive's new version changed is not known");
  }
  if (step.action == Action::DropJournal) {
    const bool aside = now.marked();
    s = tx.dropJournal();
    if (!s.ok()) return s;
    console.note(aside ? "repack: the archive is as the journal found it again; your files are "
                         "applied again"
                       : "repack: the archive is the original again; your files are applied again");
    return Status::Ok();
  }
  if (step.action != Action::SetAside) return Status::Ok();
  const std::string originalBut =
      " describes the original's length and fields, but " + archive.path();
  const std::string what =
      step.reason == Reason::Updated        ? originalBut + " holds other data in some of them"
      : step.reason == Reason::NotAsItBegan ? originalBut + " has another header or index"
      : step.reason == Reason::NoFingerprints
          ? originalBut +
                " cannot be proven to hold the original's data (the journal kept no fingerprints)"
      : step.reason == Reason::Stale ? " no longer matches " + archive.path()
                                     : " is damaged";
  const bool original = now.state == JournalVerdict::State::Original;
  const std::string why = now.why;
  std::string to;
  s = tx.setAside(&to);
  if (!s.ok()) {
    return s.followedBy(" (" + journal + what + (original ? "" : ": " + why) +
                        "); nothing was added, so that no run goes unrecorded beside it: move it "
                        "away, then run repack again");
  }
  console.warning(journal + what + (original ? "" : " (" + why + ")") +
                  "; the journal is set aside as " + to + ", and a new one is begun in its place");
  facts.after = JournalFacts::After::SettingAside;
  if (stepFor(JournalCommand::Run, tx.verdict(), facts).action == Action::Refuse) {
    return Status::IOError(journal + ": the journal begun in place of " + to +
                           " does not read back as one (" + tx.verdict().why +
                           "); nothing was added");
  }
  warnOfUpdate(update, archive.path(), console);
  return Status::Ok();
}

// Reads the shared patch's manifest beside gameFiles/, where there is one:
// false, after an error that says why, where it cannot be used.
bool readManifest(Archive& archive, std::optional<PatchManifest>* manifest, Console& console) {
  const std::string path(kManifestName);
  File file;
  Status s = file.openForUpdate(path, File::Access::Read);
  if (s.code() == Status::Code::NotFound) return true;
  int64_t size = 0;
  std::string text;
  if (s.ok()) s = file.size(&size);
  if (s.ok() && size > (int64_t{64} << 20))
    s = Status::IOError(path + ": too large for a manifest");
  if (s.ok()) {
    text.resize(static_cast<size_t>(size));
    size_t got = 0;
    s = file.readAt(0, text.data(), text.size(), &got);
    text.resize(got);
  }
  PatchManifest m;
  if (s.ok()) {
    s = parseManifest(text, &m.entries);
    if (!s.ok()) s = Status::Error(s.code(), path + ": " + s.message());
  }
  std::unordered_set<std::string> names;
  for (const IndexEntry& e : archive.entries()) names.emplace(archive.nameOf(e));
  for (size_t i = 0; s.ok() && i < m.entries.size(); ++i) {
    const std::string& name = m.entries[i].name;
    const std::string shown = shownName(name, true);
    if (!isSafeName(name)) {
      s = Status::IOError(path + ": it lists " + shown + ", a name that leaves " +
                          std::string(kGameFiles));
    } else if (names.count(name) == 0) {
      s = Status::IOError(path + ": it lists " + shown + ", which no entry of " + archive.path() +
                          " has: the patch is for another archive or game");
    } else if (!m.byName.emplace(name, &m.entries[i]).second) {
      s = Status::IOError(path + ": it lists " + shown + " twice");
    }
  }
  if (!s.ok()) {
    console.error(s.message() + "; nothing was applied (copy the patch's folder again)");
    return false;
  }
  // The map points into the vector where it is to live.
  *manifest = std::move(m);
  (*manifest)->byName.clear();
  for (const PatchedEntry& e : (*manifest)->entries) (*manifest)->byName.emplace(e.name, &e);
  return true;
}

// What one run holds, from the archive's index to the listings of
// gameFiles/.
struct PatchRun {
  Archive archive;
  ReplacementScan scan;
  JournalWriter tx{archive};
  std::optional<PatchManifest> manifest;
  std::optional<Patch> patch;
};

// A run left to the system to take back with its process (reachable: no
// leak checker calls it lost).
PatchRun* leftToTheSystem = nullptr;

// The run: true where it went to its end.
bool runPatch(PatchRun& run, const std::string& archivePath, Console& console,
              PatchOptions options) {
  Archive& archive = run.archive;
  Status s = archive.open(archivePath, File::Access::Write);
  if (!s.ok()) {
    console.line("Impossible d'ouvrir le fichier");
    console.error(s.message());
  } else {
    // The warning about files that no entry names reads every folder: they
    // are all read now, on threads of their own, while this one loads the
    // index and reads the journal, before the scan asks. The stamps are taken
    // as if the journal's copies were to be trusted: they are not known yet,
    // and a stamp no copy asks for is not looked at.
    if (!options.quietUnnamed) run.scan.listTreeAhead(true);
    s = archive.loadIndex();
    if (s.ok()) s = refuseTruncated(archive);
    if (!s.ok()) console.error(s.message());
  }
  if (s.ok()) {
    s = startJournal(archive, run.tx, console);
    if (!s.ok()) console.error(s.message());
  }
  console.line("Add files");
  if (!s.ok()) return false;

  if (!readManifest(archive, &run.manifest, console)) return false;
  Patch& patch = run.patch.emplace(archive, run.tx, console, run.scan,
                                   run.manifest ? &*run.manifest : nullptr, options.force,
                                   JournalWriter::Recording{options.noJournal, options.journalHere});
  patch.findReplacements(options.compareAll);
  patch.reportPatch();
  if (!options.quietUnnamed) patch.warnUnnamed();
  s = patch.reserve();
  if (!s.ok()) console.error(s.message());
  patch.appendReplacements();  // none where nothing was reserved
  patch.commit();
  patch.summarize();
  archive.close();
  return true;
}

}  // namespace

void patchArchive(const std::string& archivePath, Console& console, PatchOptions options) {
  auto run = std::make_unique<PatchRun>();
  const bool whole = runPatch(*run, archivePath, console, options);
  if (whole && options.processEnds) {
    // Its memory goes back to the system with the process, at once, rather
    // than block by block (a rerun over 2,000 files holds some 25,000
    // blocks: freeing them took a tenth of its time). Everything the run
    // wrote is on stable storage already, and nothing of it stays open (a
    // Windows console window may wait for Enter before the process ends):
    // the archive and the files it copied are closed, and so is the
    // journal now; no thread of its own runs on.
    run->tx.closeJournal();
    run->scan.awaitTree();
    leftToTheSystem = run.release();
  }
}
