#include "archive/update_report.h"

#include <map>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "archive/name_rules.h"
#include "archive/names.h"

namespace {

// What the journal's runs did to the fields at one position.
struct Replaced {
  const RecordedOriginal* original = nullptr;  // as the first run kept it
  EntryFields first;                           // the original's fields
  EntryFields newest;                          // as the last run left them
  std::string folder;                          // of the layer that fed it last, as Move has it
};

// The folder of the layer a change's file came from, as Move has it.
std::string layerFolderOf(const FieldChange& c) {
  if (!c.fed || c.fed->layer.empty() || c.fed->layer + "/" == kGameFiles) return {};
  return c.fed->layer + "/";
}

// An original that no entry has by its name: its name and fingerprint,
// and its size.
struct Gone {
  const RecordedOriginal* original;
  uint32_t size;
  const std::string* folder;  // the layer's, where its file is
};

// A fingerprint as a key of an ordered map.
std::pair<uint64_t, uint64_t> keyOf(const Fingerprint& f) { return {f.high, f.low}; }

// An entry as the update left it: its own fields, or those asUpdated
// keeps for its position.
IndexEntry asTheUpdateLeftIt(const IndexEntry& e, const ByPosition<EntryFields>* asUpdated) {
  IndexEntry entry = e;
  if (asUpdated == nullptr) return entry;
  auto it = asUpdated->find(e.indexPos);
  if (it != asUpdated->end()) {
    entry.offset = it->second.offset;
    entry.size = it->second.size;
  }
  return entry;
}

// The fingerprint of entry's data, into *f: false where its data lies
// past the archive's end (length), which no original can be.
Status fingerprintInside(Archive& archive, const IndexEntry& entry, int64_t length, Fingerprint* f,
                         bool* inside) {
  *inside = archive.dataPosition(entry) + static_cast<int64_t>(entry.size) <= length;
  if (!*inside) return Status::Ok();
  return archive.fingerprintOf(entry, length, f);
}

// The file name of a name: what follows its last '/' (a byte no second
// byte of a Shift-JIS character is).
std::string_view fileNameOf(std::string_view name) {
  const size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// Finds, for each removed original, an entry of another name that holds
// its bytes: the moves into report, the rest stay removed. originalNames
// are the names the originals have, never taken for a new name.
Status findMoves(Archive& archive, int64_t length, const ByPosition<EntryFields>* asUpdated,
                 const std::vector<Gone>& removed,
                 const std::unordered_set<std::string_view>& originalNames, UpdateReport* report) {
  std::set<uint32_t> sizes;
  for (const Gone& g : removed) sizes.insert(g.size);
  // The candidates, by size and fingerprint, in index order: only the
  // entries of a removed original's size are read.
  using Key = std::pair<uint32_t, std::pair<uint64_t, uint64_t>>;
  std::multimap<Key, const IndexEntry*> held;
  for (const IndexEntry& e : archive.entries()) {
    const IndexEntry entry = asTheUpdateLeftIt(e, asUpdated);
    if (sizes.count(entry.size) == 0 || originalNames.count(archive.nameOf(e)) != 0) continue;
    Fingerprint f;
    bool inside = false;
    Status s = fingerprintInside(archive, entry, length, &f, &inside);
    if (!s.ok()) return s;
    if (inside) held.emplace(Key{entry.size, keyOf(f)}, &e);
  }
  std::unordered_set<const IndexEntry*> taken;
  std::vector<std::string> stillRemoved;
  for (const Gone& g : removed) {
    const RecordedOriginal* r = g.original;
    // The first of its bytes not taken yet, one of the same file name
    // first (a folder renamed).
    const IndexEntry* to = nullptr;
    auto [from, end] = held.equal_range(Key{g.size, keyOf(r->fingerprint)});
    for (auto it = from; it != end; ++it) {
      const IndexEntry* e = it->second;
      if (taken.count(e) != 0) continue;
      if (to == nullptr) to = e;
      if (fileNameOf(archive.nameOf(*e)) == fileNameOf(r->name)) {
        to = e;
        break;
      }
    }
    if (to == nullptr) {
      stillRemoved.push_back(r->name);
      continue;
    }
    taken.insert(to);
    report->moved.push_back({r->name, std::string(archive.nameOf(*to)), *g.folder});
    report->updated.push_back(to->indexPos);
  }
  report->removed = std::move(stillRemoved);
  return Status::Ok();
}

// The names of a report's list, as messages show them: all of them where
// whole, else the first few, then how many more and where to see them.
std::string listed(const std::vector<std::string>& names, bool whole) {
  constexpr size_t kShown = 20;
  std::string out;
  for (size_t i = 0; i < names.size() && (whole || i < kShown); ++i) {
    if (i > 0) out += ", ";
    out += shownName(names[i], true);
  }
  if (!whole && names.size() > kShown) {
    out += " and " + std::to_string(names.size() - kShown) + " more (unpack --check lists them all)";
  }
  return out;
}

// The moves of report as lines: a folder whose every moved entry went
// to one new folder under its own file name is one line.
void moveLines(const UpdateReport& report, const std::string& archivePath,
               std::vector<UpdateLine>* lines) {
  // For each folder moved from, the one folder its entries went to, or
  // none where they did not all go to one under the same file names.
  struct Into {
    std::string folder;
    size_t count = 0;
    bool one = true;
  };
  // Split at the last '/', a byte no second byte of a Shift-JIS
  // character is.
  auto folderOf = [](const std::string& name) {
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
  };
  std::map<std::string, Into> into;
  // By the layer's folder too: a mod's story/ is not the working folder's.
  for (const UpdateReport::Move& m : report.moved) {
    const std::string from = folderOf(m.from);
    const std::string to = folderOf(m.to);
    auto [it, added] = into.try_emplace(m.folder + "\n" + from, Into{to, 0, true});
    Into& i = it->second;
    ++i.count;
    if (i.folder != to || from.empty() || from == to ||
        m.to.substr(to.size()) != m.from.substr(from.size())) {
      i.one = false;
    }
  }
  std::set<std::string> said;
  std::vector<std::string> names;
  for (const UpdateReport::Move& m : report.moved) names.push_back(m.from);
  lines->push_back({UpdateLine::Kind::Moved, names, archivePath});
  for (const UpdateReport::Move& m : report.moved) {
    const std::string from = folderOf(m.from);
    const std::string key = m.folder + "\n" + from;
    const Into& i = into[key];
    // The third name is the folder of the layer the file is in.
    if (i.one && i.count > 1) {
      if (said.insert(key).second) {
        lines->push_back({UpdateLine::Kind::Move, {from, i.folder, m.folder}, archivePath});
      }
      continue;
    }
    lines->push_back({UpdateLine::Kind::Move, {m.from, m.to, m.folder}, archivePath});
  }
}

}  // namespace

Status compareOriginals(const JournalContents& journal, Archive& archive, UpdateReport* report,
                        const ByPosition<EntryFields>* asUpdated) {
  *report = UpdateReport{};
  // A journal whose last record is cut short (a kill as it was written,
  // or another tool's cut) does not say what its last run put where: an
  // entry holding that run's data would be taken for the update's.
  if (journal.reading != JournalContents::Reading::Whole || journal.tornTail()) {
    return Status::Ok();
  }
  std::map<int64_t, Replaced> replaced;
  for (const JournalRecord& r : journal.records) {
    if (r.kind != JournalRecord::Kind::Run) continue;
    for (const FieldChange& c : r.fields) {
      auto [it, added] = replaced.try_emplace(c.position);
      if (added && c.original) {
        it->second.original = &*c.original;
        it->second.first = c.before;
      }
      it->second.newest = c.after;
      it->second.folder = layerFolderOf(c);
    }
  }
  std::unordered_map<std::string_view, std::vector<const IndexEntry*>> byName;
  std::unordered_set<std::string_view> originalNames;
  for (const auto& [position, r] : replaced) {
    if (r.original) {
      byName.try_emplace(r.original->name);
      originalNames.insert(r.original->name);
    }
  }
  for (const IndexEntry& e : archive.entries()) {
    auto it = byName.find(archive.nameOf(e));
    if (it != byName.end()) it->second.push_back(&e);
  }
  int64_t length = 0;
  Status s = archive.length(&length);
  if (!s.ok()) return s;
  // A name the index held twice has an original at each of its
  // positions: it is told once.
  std::unordered_set<std::string_view> told;
  std::set<int64_t> updated;
  std::vector<Gone> removed;
  for (const auto& [position, r] : replaced) {
    if (!r.original) continue;
    ++report->kept;
    const std::vector<const IndexEntry*>& now = byName[r.original->name];
    if (now.empty()) {
      if (told.insert(r.original->name).second) {
        removed.push_back({r.original, r.first.size, &r.folder});
      }
      continue;
    }
    bool same = false;
    std::vector<int64_t> other;
    for (const IndexEntry* e : now) {
      const IndexEntry entry = asTheUpdateLeftIt(*e, asUpdated);
      // Still the user's file: the update left the entry alone.
      if (entry.fields() == r.newest) {
        ++report->stillTheRuns;
        same = true;
        break;
      }
      Fingerprint f;
      bool inside = false;
      s = fingerprintInside(archive, entry, length, &f, &inside);
      if (!s.ok()) return s;
      if (!inside) continue;
      if (f == r.original->fingerprint) {
        same = true;
        break;
      }
      other.push_back(e->indexPos);
    }
    if (same) continue;
    updated.insert(other.begin(), other.end());
    if (told.insert(r.original->name).second) report->changed.push_back(r.original->name);
  }
  report->updated.assign(updated.begin(), updated.end());
  if (!removed.empty()) {
    s = findMoves(archive, length, asUpdated, removed, originalNames, report);
    if (!s.ok()) return s;
  }
  return Status::Ok();
}

std::vector<UpdateLine> linesOfUpdate(const UpdateReport& report, const std::string& archivePath) {
  std::vector<UpdateLine> lines;
  if (!report.changed.empty()) {
    lines.push_back({UpdateLine::Kind::Changed, report.changed, archivePath});
  }
  if (!report.moved.empty()) moveLines(report, archivePath, &lines);
  if (!report.changed.empty() || !report.moved.empty()) {
    lines.push_back({UpdateLine::Kind::HowToCompare, {}, archivePath});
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
             "; they were made from the earlier version: " + listed(names, line.whole);
    case UpdateLine::Kind::HowToCompare: {
      // Names read in a code page are found by the same reading.
      std::string codePage;
#ifndef _WIN32
      if (const CodePage* page = namesCodePage()) {
        codePage = "--code-page " + std::to_string(page->number()) + " ";
      }
#endif
      return "  to compare them with the new versions, extract those into a new folder: unpack " +
             codePage + "--updated updated " + line.archivePath;
    }
    case UpdateLine::Kind::Moved:
      return "the game's update moved " + count +
             " to new names; they apply again once their files are moved:";
    case UpdateLine::Kind::Move: {
      if (names.size() != 2 && names.size() != 3) break;
      // The files are in the layer that fed them: a mod's gameFiles/, or
      // the working folder's.
      const std::string folder =
          (names.size() == 3 ? shownName(names[2], true) : std::string()) + std::string(kGameFiles);
      return "  " + folder + shownName(names[0], true) + " -> " + folder +
             shownName(names[1], true);
    }
    case UpdateLine::Kind::Removed:
      return "the game's update removed " + count + "; they are not applied: " +
             listed(names, line.whole);
  }
  return {};
}
