#include "archive/unnamed_files.h"

#include <algorithm>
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
                    .name = lines[i].second ? *lines[i].second : std::string()});
  }
  if (lines.size() > kShown) {
    listener.heard({.event = RunEvent::MoreUnnamed,
                    .severity = Severity::Note,
                    .count = static_cast<long>(lines.size() - kShown)});
  }
}

}  // namespace

void warnUnnamed(const Archive& archive, ReplacementScan& scan, const FilesFound& found,
                 Listener<RunOutcome>& listener) {
  std::vector<std::string> unnamed;
  bool isFolder = false;
  if (!findUnnamed(scan, found, listener, &unnamed, &isFolder) || unnamed.empty()) return;
  listener.heard({.event = RunEvent::Unnamed,
                  .severity = Severity::Warning,
                  .subject = scan.gameFiles() == kGameFiles ? std::string() : scan.gameFiles(),
                  .count = static_cast<long>(unnamed.size())});
  listUnnamed(archive, scan, unnamed, listener);
}

void explainNothingFound(const Archive& archive, ReplacementScan& scan,
                         Listener<RunOutcome>& listener) {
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
  listUnnamed(archive, scan, unnamed, listener);
}
