/*
 * Builds a repeatable archive with replacement files, writes both to disk, and judges the archive
 * after a run. make() produces the Workload that the writers and check() share, so the same value
 * has to be passed to all of them. check() needs no record of the run: it loads the index from the
 * old bytes held in memory and from the file on disk, and compares the two.
 */
#include "tests/workload.h"

#include "archive/archive.h"
#include "tests/fixture.h"
#include "tests/memory_source.h"

namespace fs = std::filesystem;

namespace workload {

namespace {

// The same n and seed give the same bytes on each call. Unsigned arithmetic wraps by definition,
// and bits 16 to 23 are taken because the low bits of such a generator repeat quickly.
std::string bytes(size_t n, unsigned seed) {
  std::string s(n, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

}  // namespace

Workload make() {
  // Sizes around the sector, block and empty cases; "-" has no file at all.
  const struct {
    const char* dir;
    const char* file;
    size_t size;
    bool present;
  } files[] = {
      {"a/", "zero", 0, true},
      {"a/", "one", 1, true},
      {"a/", "fifteen", 15, true},
      {"a/", "sixteen", 16, true},
      {"a/", "seventeen", 17, true},
      {"a/", "absent", 9, false},
      {"b/", "big", (2 << 20) + 5, true},
      {"b/", "mib", 1 << 20, true},
      {"b/", "small", 100, true},
      {"c/", "thirtyone", 31, true},
      {"c/", "thirtythree", 33, true},
      {"c/", "seven", 7, true},
      {"c/", "last", 48, true},
  };
  std::vector<fixture::DirRecord> dirs;
  Workload w;
  unsigned seed = 1;
  for (const auto& f : files) {
    // Only the last directory is compared, so rows of one directory must stay adjacent.
    if (dirs.empty() || dirs.back().name != f.dir) dirs.push_back({f.dir, {}});
    dirs.back().files.push_back({f.file, seed, static_cast<uint32_t>(seed * 3)});
    w.entries.push_back({std::string(f.dir) + f.file, bytes(f.size, seed), f.present});
    ++seed;
  }
  // Old data, and an end 5 bytes past a sector boundary, as a crash of
  // another tool may leave it.
  w.archive = fixture::archive(dirs, bytes(16 * 40 + 5, 99));
  return w;
}

void writeArchive(const Workload& w, const fs::path& archivePath) {
  fixture::writeFile(archivePath, w.archive);
}

void writeAll(const Workload& w, const fs::path& dir, const std::string& archivePath) {
  writeArchive(w, dir / archivePath);
  for (const Entry& e : w.entries) {
    if (!e.present) continue;
    fixture::writeFile(dir / "gameFiles" / e.name, e.replacement);
  }
}

// Returns an empty string when the archive is consistent, even if only some replacements were
// applied; the caller compares *applied with *wanted.
std::string check(const Workload& w, const fs::path& archivePath, int* applied, int* wanted) {
  *applied = 0;
  *wanted = 0;
  std::string now = fixture::readFile(archivePath);
  Index old, index;
  MemorySource before(w.archive), after(now);
  if (!loadIndex(before, &old).ok()) return "the workload's archive does not load";
  Status s = loadIndex(after, &index);
  if (!s.ok()) return "archive does not load: " + s.message();
  if (index.entries.size() != w.entries.size() || old.entries.size() != w.entries.size()) {
    return "wrong number of entries";
  }
  if (now.size() < w.archive.size()) return "archive is shorter than before the run";

  // Bytes appended past the old end are left out here; the loop over the entries checks those that
  // an entry points at.
  std::string mask = now.substr(0, w.archive.size());
  std::string want = w.archive;
  for (const IndexEntry& r : old.entries) {
    mask.replace(r.indexPos, 8, 8, '\0');
    want.replace(r.indexPos, 8, 8, '\0');
  }
  if (mask != want) return "bytes outside the offset and size fields changed";

  for (size_t i = 0; i < w.entries.size(); ++i) {
    const IndexEntry& r = index.entries[i];
    const IndexEntry& o = old.entries[i];
    const std::string& data = w.entries[i].replacement;
    // An empty replacement does not count, so a/zero must keep its old entry just like a/absent:
    // 11 of the 13 entries are wanted.
    bool replaceable = w.entries[i].present && !data.empty();
    if (replaceable) ++*wanted;
    if (r.offset == o.offset && r.size == o.size) continue;
    if (!replaceable) return w.entries[i].name + ": changed without a replacement";
    int64_t at = index.dataPosition(r);
    // The bounds test must precede compare(), which throws when the position is past the end.
    if (r.size != data.size() ||
        at + static_cast<int64_t>(data.size()) > static_cast<int64_t>(now.size()) ||
        now.compare(static_cast<size_t>(at), data.size(), data) != 0) {
      return w.entries[i].name + ": points at bytes that are not its replacement";
    }
    ++*applied;
  }
  return "";
}

}  // namespace workload
