#include "archive/unnamed_files.h"

#include <algorithm>
#include <map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "archive/file.h"
#include "archive/paths.h"
#include "archive/scan.h"

namespace {

// The files under gameFiles/ that no entry names (none of found), and
// whether gameFiles/ is a folder; false after a warning where it cannot be
// read.
bool findUnnamed(ReplacementScan& scan, const FilesFound& found, Listener<RunOutcome>& listener,
                 std::vector<std::string>* unnamed, bool* isFolder) {
  // The scan's own listings where they hold every name, else a walk.
  std::vector<std::string> files;
  if (!scan.files(&files, isFolder)) {
    const std::string& folder = scan.gameFiles();
    Status s = scan.fileSystem().listFiles(folder.substr(0, folder.size() - 1), &files, isFolder);
    if (!s.ok()) {
      listener.heard(
          {.event = RunEvent::UnnamedUnlisted, .severity = Severity::Warning, .status = s});
      return false;
    }
  }
  unnamed->clear();
  std::string key;
  for (std::string& file : files) {
    pathKeyInto(file, &key);
    if (found.count(key) == 0) unnamed->push_back(std::move(file));
  }
  std::sort(unnamed->begin(), unnamed->end());
  return true;
}

// Lists the first of them, each with the entry whose name it most likely
// misspells, then how many more.
void listUnnamed(const Archive& archive, const ReplacementScan& scan,
                 const std::vector<std::string>& unnamed, Listener<RunOutcome>& listener) {
  constexpr size_t kShown = 20;
  // Every entry's loose spelling, made only where there is something to
  // hint at.
  std::unordered_map<std::string, std::string> loose;
  for (const IndexEntry& e : archive.entries()) {
    const std::string name = nameAsText(std::string(archive.nameOf(e)));
    loose.emplace(looseKey(name), name);
  }
  // A file that most likely misspells an entry's name first: the one to
  // act on, with that entry's name.
  std::vector<std::pair<const std::string*, const std::string*>> lines, others;
  for (const std::string& file : unnamed) {
    auto like = loose.find(looseKey(std::string_view(file).substr(scan.gameFiles().size())));
    if (like == loose.end()) {
      others.emplace_back(&file, nullptr);
    } else {
      lines.emplace_back(&file, &like->second);
    }
  }
  lines.insert(lines.end(), others.begin(), others.end());
  for (size_t i = 0; i < lines.size() && i < kShown; ++i) {
    listener.heard({.event = RunEvent::UnnamedFile,
                    .severity = Severity::Note,
                    .path = *lines[i].first,
                    .name = lines[i].second ? *lines[i].second : std::string(),
                    .hint = lines[i].second ? UnnamedHint::Loose : UnnamedHint::None});
  }
  if (lines.size() > kShown) {
    listener.heard({.event = RunEvent::MoreUnnamed,
                    .severity = Severity::Note,
                    .count = static_cast<long>(lines.size() - kShown)});
    listener.heard({.event = RunEvent::SeeDryRun, .severity = Severity::Note});
  }
}

// The folders of a path, each with its '/' ("a/", "a/b/"), by where they end.
template <typename Each>
void eachFolder(std::string_view path, Each each) {
  for (size_t at = path.find('/'); at != std::string_view::npos; at = path.find('/', at + 1)) {
    each(path.substr(0, at + 1));
  }
}

// The entries' names, in every spelling a file that misses one may have
// been meant for, made once for a dry run's complete list.
class NearNames {
 public:
  explicit NearNames(const Archive& archive);

  // The first folder of file (relative to gameFiles/, with its '/') that
  // no entry's name passes through: "" where every one is one an entry's is.
  std::string_view missingFolder(std::string_view file) const;
  // How file is close to an entry, that entry's name into *name: its hint
  // (None where none is close).
  UnnamedHint hintFor(const std::string& file, std::string* name) const;
  // How a folder (missingFolder's) is close to one that entries' names pass
  // through, under the same parent, that folder into *near.
  UnnamedHint hintForFolder(std::string_view folder, std::string* near) const;

 private:
  // Where two spellings of a name meet, the first entry's name kept.
  using Spellings = std::unordered_map<std::string, std::string>;
  static std::string caseKey(std::string_view text) { return lowerAscii(text); }
  static std::string trimmedKey(std::string_view text) {
    return lowerAscii(withoutTrailingSpacesAndDots(text));
  }
  static std::string composedKey(std::string_view text) { return lowerAscii(composedLatin(text)); }
  static std::string bareKey(std::string_view text) { return lowerAscii(withoutAccents(text)); }

  std::unordered_set<std::string> names_;
  Spellings byCase_, byTrimmed_, byLoose_, byComposed_, byBare_;
  Spellings byShiftJis_;  // entries' bytes that are no UTF-8, read as Shift-JIS
  std::unordered_set<std::string> folders_;
  std::map<std::string, std::vector<std::string>, std::less<>> children_;  // by parent folder
  const CodePage* shiftJis_ = shiftJisReading();
};

NearNames::NearNames(const Archive& archive) {
  for (const IndexEntry& e : archive.entries()) {
    const std::string bytes(archive.nameOf(e));
    const std::string name = nameAsText(bytes);
    if (!names_.insert(name).second) continue;
    byCase_.emplace(caseKey(name), name);
    byTrimmed_.emplace(trimmedKey(name), name);
    byLoose_.emplace(looseKey(name), name);
    byComposed_.emplace(composedKey(name), name);
    byBare_.emplace(bareKey(name), name);
    if (shiftJis_ && !isUtf8Text(bytes)) byShiftJis_.emplace(shiftJis_->utf8Of(bytes), name);
    eachFolder(name, [&](std::string_view folder) {
      if (!folders_.emplace(folder).second) return;
      const size_t parent = folder.rfind('/', folder.size() - 2);
      const size_t start = parent == std::string_view::npos ? 0 : parent + 1;
      children_[std::string(folder.substr(0, start))].emplace_back(folder.substr(start));
    });
  }
}

std::string_view NearNames::missingFolder(std::string_view file) const {
  std::string_view missing;
  eachFolder(file, [&](std::string_view folder) {
    if (missing.empty() && folders_.count(std::string(folder)) == 0) missing = folder;
  });
  return missing;
}

UnnamedHint NearNames::hintFor(const std::string& file, std::string* name) const {
  auto in = [&](const Spellings& spellings, const std::string& key) {
    auto it = spellings.find(key);
    if (it == spellings.end()) return false;
    *name = it->second;
    return true;
  };
  UnnamedHint hint = UnnamedHint::None;
  if (in(byCase_, caseKey(file)) || in(byTrimmed_, trimmedKey(file)) ||
      in(byLoose_, looseKey(file)) || in(byComposed_, composedKey(file)) ||
      in(byBare_, bareKey(file))) {
    hint = closenessOf(file, *name);
  } else if (in(byShiftJis_, file)) {
    hint = UnnamedHint::ShiftJisSavedAsUtf8;
  } else if (shiftJis_ && !isUtf8Text(file) && names_.count(shiftJis_->utf8Of(file)) > 0) {
    *name = shiftJis_->utf8Of(file);
    hint = UnnamedHint::Utf8SavedAsShiftJis;
  } else if (const std::string_view folder = missingFolder(file); !folder.empty()) {
    std::string near;
    if (hintForFolder(folder, &near) != UnnamedHint::None) {
      const std::string there = near + file.substr(folder.size());
      if (names_.count(there) > 0) {
        *name = there;
        hint = UnnamedHint::Folder;
      }
    }
  }
  if (hint == UnnamedHint::None) name->clear();
  return hint;
}

UnnamedHint NearNames::hintForFolder(std::string_view folder, std::string* near) const {
  const size_t parent = folder.rfind('/', folder.size() - 2);
  const size_t start = parent == std::string_view::npos ? 0 : parent + 1;
  auto siblings = children_.find(folder.substr(0, start));
  if (siblings == children_.end()) return UnnamedHint::None;
  // The closest of them: the hint earliest in closenessOf's order.
  UnnamedHint best = UnnamedHint::None;
  for (const std::string& sibling : siblings->second) {
    UnnamedHint hint = closenessOf(folder.substr(start), sibling);
    if (hint == UnnamedHint::None) continue;
    if (best == UnnamedHint::None || hint < best) {
      best = hint;
      *near = std::string(folder.substr(0, start)) + sibling;
    }
  }
  return best;
}

// Lists every one of them, the likely misspellings first: a folder that
// no entry's name passes through is one line with its count.
void listEveryUnnamed(const Archive& archive, const ReplacementScan& scan,
                      const std::vector<std::string>& unnamed, Listener<RunOutcome>& listener) {
  const NearNames near(archive);
  const size_t prefix = scan.gameFiles().size();
  // The files of each missing folder, in the order of their first.
  std::map<std::string_view, long> inFolder;
  for (const std::string& file : unnamed) {
    const std::string_view folder = near.missingFolder(std::string_view(file).substr(prefix));
    if (!folder.empty()) ++inFolder[folder];
  }
  std::vector<RunOutcome> hinted, others;
  for (const std::string& file : unnamed) {
    const std::string relative = file.substr(prefix);
    const std::string_view folder = near.missingFolder(relative);
    auto group = folder.empty() ? inFolder.end() : inFolder.find(folder);
    if (group != inFolder.end() && group->second > 1) {
      // Its folder's line, once, at its first file.
      RunOutcome line{.event = RunEvent::UnnamedFolder,
                      .severity = Severity::Note,
                      .path = file.substr(0, prefix) + std::string(folder),
                      .count = group->second};
      std::string to;
      line.hint = near.hintForFolder(folder, &to);
      if (line.hint != UnnamedHint::None) line.other = scan.gameFiles() + to;
      (line.hint == UnnamedHint::None ? others : hinted).push_back(std::move(line));
      group->second = 0;
      continue;
    }
    if (group != inFolder.end() && group->second == 0) continue;
    RunOutcome line{.event = RunEvent::UnnamedFile, .severity = Severity::Note, .path = file};
    line.hint = near.hintFor(relative, &line.name);
    (line.hint == UnnamedHint::None ? others : hinted).push_back(std::move(line));
  }
  for (const RunOutcome& line : hinted) listener.heard(line);
  for (const RunOutcome& line : others) listener.heard(line);
}

void list(const Archive& archive, const ReplacementScan& scan,
          const std::vector<std::string>& unnamed, Listener<RunOutcome>& listener,
          UnnamedList how) {
  if (how == UnnamedList::Complete) return listEveryUnnamed(archive, scan, unnamed, listener);
  listUnnamed(archive, scan, unnamed, listener);
}

// The components of a path split at '/'.
std::vector<std::string_view> componentsOf(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t at = path.find('/'); at != std::string_view::npos; at = path.find('/', start)) {
    parts.push_back(path.substr(start, at - start));
    start = at + 1;
  }
  parts.push_back(path.substr(start));
  return parts;
}

}  // namespace

UnnamedHint closenessOf(std::string_view file, std::string_view entry) {
  if (file == entry) return UnnamedHint::None;
  if (lowerAscii(file) == lowerAscii(entry)) return UnnamedHint::Case;
  if (lowerAscii(withoutTrailingSpacesAndDots(file)) ==
      lowerAscii(withoutTrailingSpacesAndDots(entry))) {
    return UnnamedHint::TrailingSpaceOrDot;
  }
  if (looseKey(file) == looseKey(entry)) return UnnamedHint::Loose;
  const std::string composedFile = composedLatin(file);
  if (lowerAscii(composedFile) == lowerAscii(composedLatin(entry))) {
    return composedFile != file ? UnnamedHint::Decomposed : UnnamedHint::Composed;
  }
  if (lowerAscii(withoutAccents(file)) == lowerAscii(withoutAccents(entry))) {
    return UnnamedHint::Accent;
  }
  // One folder one edit away, everything else the same (a folder's own
  // name, as a folder's line asks it, ends in '/').
  const std::vector<std::string_view> a = componentsOf(file), b = componentsOf(entry);
  if (a.size() != b.size()) return UnnamedHint::None;
  long differ = 0;
  bool near = true;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    ++differ;
    near = near && i + 1 < a.size() && oneEditApart(a[i], b[i]);
  }
  return differ == 1 && near ? UnnamedHint::Folder : UnnamedHint::None;
}

void warnUnnamed(const Archive& archive, ReplacementScan& scan, const FilesFound& found,
                 Listener<RunOutcome>& listener, UnnamedList how) {
  std::vector<std::string> unnamed;
  bool isFolder = false;
  if (!findUnnamed(scan, found, listener, &unnamed, &isFolder) || unnamed.empty()) return;
  listener.heard({.event = RunEvent::Unnamed,
                  .severity = Severity::Warning,
                  .subject = scan.gameFiles() == kGameFiles ? std::string() : scan.gameFiles(),
                  .count = static_cast<long>(unnamed.size())});
  list(archive, scan, unnamed, listener, how);
}

void explainNothingFound(const Archive& archive, ReplacementScan& scan,
                         Listener<RunOutcome>& listener, UnnamedList how) {
  // With nothing found, every file there is one that no entry names.
  std::vector<std::string> unnamed;
  bool isFolder = false;
  if (!findUnnamed(scan, FilesFound{}, listener, &unnamed, &isFolder)) return;
  if (!isFolder) {
    return listener.heard({.event = RunEvent::NoGameFiles, .severity = Severity::Warning});
  }
  if (unnamed.empty()) return;  // emptied once its files were applied
  listener.heard({.event = RunEvent::NoneNamed,
                  .severity = Severity::Warning,
                  .count = static_cast<long>(unnamed.size())});
  list(archive, scan, unnamed, listener, how);
}
