#include "archive/unnamed_files.h"

#include <algorithm>
#include <vector>

#include "archive/file.h"
#include "archive/paths.h"
#include "archive/scan.h"

namespace {

// How names must match the index's, as this platform compares them.
#ifdef _WIN32
constexpr const char* kCaseRule = ", but for case, which Windows does not tell apart";
#else
constexpr const char* kCaseRule = ", case included";
#endif

// The files under gameFiles/ that no entry names (none of found), and
// whether gameFiles/ is a folder; false after a warning where it cannot be
// read.
bool findUnnamed(ReplacementScan& scan, const FilesFound& found, Console& console,
                 std::vector<std::string>* unnamed, bool* isFolder) {
  // The scan's own listings where they hold every name, else a walk.
  std::vector<std::string> files;
  if (!scan.files(&files, isFolder)) {
    Status s = scan.fileSystem().listFiles(std::string(kGameFiles.substr(0, kGameFiles.size() - 1)),
                                           &files, isFolder);
    if (!s.ok()) {
      console.warning(s.message());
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
void listUnnamed(const Archive& archive, const std::vector<std::string>& unnamed,
                 Console& console) {
  constexpr size_t kShown = 20;
  // Every entry's loose spelling, made only where there is something to
  // hint at.
  std::unordered_map<std::string, std::string> loose;
  for (const IndexEntry& e : archive.entries()) {
    const std::string name = nameAsText(std::string(archive.nameOf(e)));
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
  for (size_t i = 0; i < lines.size() && i < kShown; ++i) console.note(lines[i]);
  if (lines.size() > kShown)
    console.note("  and " + std::to_string(lines.size() - kShown) + " more");
}

}  // namespace

void warnUnnamed(const Archive& archive, ReplacementScan& scan, const FilesFound& found,
                 Console& console) {
  std::vector<std::string> unnamed;
  bool isFolder = false;
  if (!findUnnamed(scan, found, console, &unnamed, &isFolder) || unnamed.empty()) return;
  const size_t n = unnamed.size();
  console.warning(std::to_string(n) + (n == 1 ? " file" : " files") + " under " +
                  std::string(kGameFiles) + (n == 1 ? " is" : " are") +
                  " named by no entry of the archive's index, and " + (n == 1 ? "was" : "were") +
                  " not added (repack --quiet-unnamed leaves this out):");
  listUnnamed(archive, unnamed, console);
}

void explainNothingFound(const Archive& archive, ReplacementScan& scan, Console& console) {
  // With nothing found, every file there is one that no entry names.
  std::vector<std::string> unnamed;
  bool isFolder = false;
  if (!findUnnamed(scan, FilesFound{}, console, &unnamed, &isFolder)) return;
  const std::string folder(kGameFiles.substr(0, kGameFiles.size() - 1));
  if (!isFolder) {
    return console.warning("there is no " + folder +
                           "/ folder in the working directory: nothing to add");
  }
  const size_t files = unnamed.size();
  if (files == 0) return;  // emptied once its files were applied
  console.warning(
      folder + "/ holds " + std::to_string(files) + (files == 1 ? " file" : " files") +
      ", but no entry of the archive's index names " + (files == 1 ? "it" : "any of them") +
      ": names must match the index exactly" + std::string(kCaseRule) +
      " (unpack --list shows them)");
  listUnnamed(archive, unnamed, console);
}
