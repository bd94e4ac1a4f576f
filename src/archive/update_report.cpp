#include "archive/update_report.h"

#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "archive/names.h"

namespace {

// What the journal's runs did to the fields at one position.
struct Replaced {
  const RecordedOriginal* original = nullptr;  // as the first run kept it
  EntryFields newest;                          // as the last run left them
};

// The names of a report's list, as messages show them: the first few, then
// how many more.
std::string listed(const std::vector<std::string>& names) {
  constexpr size_t kShown = 20;
  std::string out;
  for (size_t i = 0; i < names.size() && i < kShown; ++i) {
    if (i > 0) out += ", ";
    out += shownName(names[i], true);
  }
  if (names.size() > kShown) out += " and " + std::to_string(names.size() - kShown) + " more";
  return out;
}

// A name as the platform's shell passes it to --include unchanged, or none
// where quotes cannot carry it or the pattern would read it otherwise.
std::optional<std::string> quotedPattern(const std::string& name) {
#ifdef _WIN32
  constexpr char kQuote = '"';
#else
  constexpr char kQuote = '\'';
#endif
  for (unsigned char c : name) {
    if (c == kQuote || c == '*' || c == '?' || c == '[' || c == '\\' || c < 0x20) return {};
  }
  return kQuote + nameAsText(name) + kQuote;
}

}  // namespace

Status compareOriginals(const JournalContents& journal, Archive& archive, UpdateReport* report) {
  *report = UpdateReport{};
  if (journal.reading != JournalContents::Reading::Whole) return Status::Ok();
  std::map<int64_t, Replaced> replaced;
  for (const JournalRecord& r : journal.records) {
    if (r.kind != JournalRecord::Kind::Run) continue;
    for (const FieldChange& c : r.fields) {
      auto [it, added] = replaced.try_emplace(c.position);
      if (added && c.original) it->second.original = &*c.original;
      it->second.newest = c.after;
    }
  }
  std::unordered_map<std::string_view, std::vector<const IndexEntry*>> byName;
  for (const auto& [position, r] : replaced) {
    if (r.original) byName.try_emplace(r.original->name);
  }
  for (const IndexEntry& e : archive.entries()) {
    auto it = byName.find(archive.nameOf(e));
    if (it != byName.end()) it->second.push_back(&e);
  }
  int64_t length = 0;
  Status s = archive.length(&length);
  if (!s.ok()) return s;
  for (const auto& [position, r] : replaced) {
    if (!r.original) continue;
    ++report->kept;
    const std::vector<const IndexEntry*>& now = byName[r.original->name];
    if (now.empty()) {
      report->removed.push_back(r.original->name);
      continue;
    }
    bool same = false;
    for (const IndexEntry* e : now) {
      // Still the user's file: the update left the entry alone.
      if (e->fields() == r.newest) {
        same = true;
        break;
      }
      if (archive.dataPosition(*e) + static_cast<int64_t>(e->size) > length) continue;
      Fingerprint f;
      s = archive.fingerprintOf(*e, length, &f);
      if (!s.ok()) return s;
      if (f == r.original->fingerprint) {
        same = true;
        break;
      }
    }
    if (!same) report->changed.push_back(r.original->name);
  }
  return Status::Ok();
}

std::vector<UpdateLine> linesOfUpdate(const UpdateReport& report, const std::string& archivePath) {
  std::vector<UpdateLine> lines;
  if (!report.changed.empty()) {
    lines.push_back({UpdateLine::Kind::Changed, report.changed, archivePath});
    lines.push_back({UpdateLine::Kind::HowToCompare, report.changed, archivePath});
  }
  if (!report.removed.empty()) {
    lines.push_back({UpdateLine::Kind::Removed, report.removed, archivePath});
  }
  return lines;
}

std::string textOf(const UpdateLine& line) {
  const std::vector<std::string>& names = line.names;
  const std::string count = std::to_string(names.size()) + " of the entries your files replace";
  switch (line.kind) {
    case UpdateLine::Kind::Changed:
      return "the game's update changed " + count +
             "; they were made from the earlier version: " + listed(names);
    case UpdateLine::Kind::HowToCompare: {
      std::string patterns;
      for (const std::string& name : names) {
        std::optional<std::string> quoted = quotedPattern(name);
        if (!quoted || names.size() > 3) {
          patterns.clear();
          break;
        }
        patterns += " --include " + *quoted;
      }
      if (patterns.empty()) patterns = " --include PATTERN (one for each name above)";
      return "  to compare them with the new versions, extract those into a new folder: unpack" +
             patterns + " " + line.archivePath + " updated";
    }
    case UpdateLine::Kind::Removed:
      return "the game's update removed " + count + "; they are not applied: " + listed(names);
  }
  return {};
}
