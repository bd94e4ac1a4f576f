#include "archive/patch_apply.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "archive/blocks.h"
#include "archive/file.h"
#include "archive/fingerprint.h"
#include "archive/names.h"

namespace {

// The manifest's text, at most 64 MiB of it.
Status readManifestText(FileSystem& fs, const std::string& path, std::string* text) {
  File file;
  Status s = file.openForUpdate(fs, path, File::Access::Read);
  int64_t size = 0;
  if (s.ok()) s = file.size(&size);
  if (s.ok() && size > (int64_t{64} << 20)) {
    s = Status::IOError(path + ": too large for a manifest");
  }
  if (s.ok()) s = file.readAll(text);
  return s;
}

// What version 1 asked of the names it lists: each safe, and listed once
// (it cannot say which record of a name a line is).
Status checkNamesV1(const Manifest& manifest) {
  std::unordered_set<std::string> names;
  for (const PatchedEntry& listed : manifest.entries) {
    const std::string shown = shownName(listed.name, true);
    if (!isSafeName(listed.name)) {
      return Status::IOError("it lists " + shown + ", a name that leaves " +
                             std::string(kGameFiles) + " (the patch was changed after export)");
    }
    if (!names.insert(listed.name).second) {
      return Status::IOError("it lists " + shown +
                             " twice, and cannot say which of its records each line is "
                             "(export the patch again with this version of repack)");
    }
  }
  return Status::Ok();
}

// Two lines may not name one record: a name is listed once as its only
// record (occurrence 0), or by the occurrences of its records.
Status checkLinesV2(const Manifest& manifest) {
  std::unordered_set<std::string> records;
  std::unordered_map<std::string_view, bool> only;  // by name: listed with occurrence 0
  for (const PatchedEntry& listed : manifest.entries) {
    const std::string record = std::to_string(listed.occurrence) + "\t" + listed.name;
    if (!records.insert(record).second) {
      return Status::IOError("it lists the record " + shownName(listed.name, true) +
                             (listed.occurrence > 0
                                  ? " (occurrence " + std::to_string(listed.occurrence) + ")"
                                  : std::string()) +
                             " twice (the patch was changed after export: get it again)");
    }
    auto [it, added] = only.try_emplace(listed.name, listed.occurrence == 0);
    if (!added && (it->second || listed.occurrence == 0)) {
      return Status::IOError("it lists " + shownName(listed.name, true) +
                             " both as the only record of its name and as one of several (the "
                             "patch was changed after export: get it again)");
    }
  }
  return Status::Ok();
}

// The fingerprints of entries, each read once.
class Fingerprints {
 public:
  Fingerprints(Archive& archive, int64_t length) : archive_(archive), length_(length) {}
  Status of(const IndexEntry& entry, Fingerprint* f) {
    const uint64_t key = uint64_t{entry.offset} << 32 | entry.size;
    auto it = known_.find(key);
    if (it != known_.end()) {
      *f = it->second;
      return Status::Ok();
    }
    Status s = archive_.fingerprintOf(entry, length_, f);
    if (s.ok()) known_.emplace(key, *f);
    return s;
  }

 private:
  Archive& archive_;
  const int64_t length_;
  std::unordered_map<uint64_t, Fingerprint> known_;  // by the fields that place the data
};

// What entry holds against the line listed; originals are the journal's.
Status fitOf(Fingerprints& fingerprints, const IndexEntry& entry, const PatchedEntry& listed,
             const ByPosition<EntryFields>& originals, PatchFit* fit) {
  Fingerprint now;
  Status s = fingerprints.of(entry, &now);
  if (!s.ok()) return s;
  const int64_t size = static_cast<int64_t>(entry.size);
  if (size == listed.originalSize && now == listed.original) {
    *fit = PatchFit::MadeFor;
  } else if (size == listed.size && now == listed.data) {
    *fit = PatchFit::Applied;
  } else {
    // Replaced by an earlier run (this patch's earlier release, say): what
    // it was made from is the entry's original, still in the archive.
    *fit = PatchFit::OtherVersion;
    auto original = originals.find(entry.indexPos);
    if (original == originals.end()) return Status::Ok();
    IndexEntry before = entry;
    before.offset = original->second.offset;
    before.size = original->second.size;
    s = fingerprints.of(before, &now);
    if (!s.ok()) return s;
    if (static_cast<int64_t>(before.size) == listed.originalSize && now == listed.original) {
      *fit = PatchFit::MadeFor;
    }
  }
  return Status::Ok();
}

// The records of a line's name (by their places, in index order) in the
// turn the line takes them: the one at its occurrence first (the first,
// for occurrence 0), then the others in index order.
std::vector<size_t> inTurn(std::vector<size_t> records, int occurrence) {
  const size_t at = static_cast<size_t>(std::max(occurrence, 1) - 1);
  if (at < records.size()) {
    std::rotate(records.begin(), records.begin() + static_cast<long>(at),
                records.begin() + static_cast<long>(at) + 1);
  }
  return records;
}

}  // namespace

std::string shownNotInGame(const JudgedRecord& record) {
  const std::string shown = shownName(record.listed->name, true);
  if (!record.nameInGame) return shown;
  return shown + " (record " + std::to_string(record.listed->occurrence) + " of the name)";
}

Status SharedPatch::read(FileSystem& fs, const std::string& folder, SharedPatch* patch) {
  const std::string path = folder + std::string(kManifestName);
  std::string text;
  // Its file's failures name it; what its text holds is said of it here.
  Status s = readManifestText(fs, path, &text);
  if (s.code() == Status::Code::NotFound) return s;
  if (s.ok()) {
    Manifest& m = patch->manifest_;
    s = parseManifest(text, &m);
    if (s.ok()) s = m.version == 1 ? checkNamesV1(m) : checkLinesV2(m);
    if (!s.ok()) s = Status::Error(s.code(), path + ": " + s.message());
  }
  if (!s.ok()) {
    patch->manifest_ = Manifest{};
    return s;
  }
  for (PatchedEntry& listed : patch->manifest_.entries) {
    if (listed.file.empty()) continue;
    listed.file.insert(0, folder);  // its data files are the folder's
    std::string key;
    pathKeyInto(listed.file, &key);
    patch->dataFiles_.insert(std::move(key));
  }
  return Status::Ok();
}

Status SharedPatch::judge(Archive& archive, const ByPosition<EntryFields>& originals,
                          int64_t length) {
  records_.clear();
  byEntry_.clear();
  // The records of each listed name, in index order.
  std::unordered_map<std::string_view, std::vector<size_t>> recordsOf;
  for (const PatchedEntry& listed : manifest_.entries) recordsOf[listed.name];
  const std::vector<IndexEntry>& entries = archive.entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    auto it = recordsOf.find(archive.nameOf(entries[i]));
    if (it != recordsOf.end()) it->second.push_back(i);
  }
  Fingerprints fingerprints(archive, length);
  std::unordered_set<size_t> taken;
  auto take = [&](const PatchedEntry& listed, size_t i, PatchFit fit) {
    taken.insert(i);
    byEntry_.emplace(i, records_.size());
    records_.push_back({&listed, i, fit});
  };
  // A line of version 1 judges every record of its name; one of version 2
  // takes one record: the one whose version fits it first, the one at its
  // occurrence next (the first, for occurrence 0), then any left.
  std::vector<const PatchedEntry*> unplaced;
  for (const PatchedEntry& listed : manifest_.entries) {
    const std::vector<size_t>& candidates = recordsOf[listed.name];
    if (manifest_.version == 1) {
      for (size_t i : candidates) {
        PatchFit fit = PatchFit::OtherVersion;
        Status s = fitOf(fingerprints, entries[i], listed, originals, &fit);
        if (!s.ok()) return s;
        take(listed, i, fit);
      }
      if (candidates.empty()) records_.push_back({&listed, 0, PatchFit::NotInGame});
      continue;
    }
    bool placed = false;
    for (size_t i : inTurn(candidates, listed.occurrence)) {
      if (taken.count(i) != 0) continue;
      PatchFit fit = PatchFit::OtherVersion;
      Status s = fitOf(fingerprints, entries[i], listed, originals, &fit);
      if (!s.ok()) return s;
      if (fit == PatchFit::OtherVersion) continue;
      take(listed, i, fit);
      placed = true;
      break;
    }
    if (!placed) unplaced.push_back(&listed);
  }
  // None of the records left fits them: each of those lines takes the first
  // left in its turn, another version.
  for (const PatchedEntry* listed : unplaced) {
    const std::vector<size_t>& candidates = recordsOf[listed->name];
    std::optional<size_t> chosen;
    for (size_t i : inTurn(candidates, listed->occurrence)) {
      if (taken.count(i) != 0) continue;
      chosen = i;
      break;
    }
    if (chosen) {
      take(*listed, *chosen, PatchFit::OtherVersion);
    } else {
      records_.push_back({listed, 0, PatchFit::NotInGame, !candidates.empty()});
    }
  }
  return Status::Ok();
}

Status SharedPatch::madeFromThis(JournalView& journal, int64_t length, bool* same,
                                 int64_t* before) const {
  *same = true;
  *before = length;
  const PatchSource& source = manifest_.source;
  if (source.length < 0) return Status::Ok();
  // The archive as it was before the journal's runs, where it has some.
  const JournalVerdict& verdict = journal.verdict();
  ArchivePlan asBefore;
  if (!verdict.originals.empty()) {
    asBefore.writes = verdict.originals;
    *before = journal.journal().originalLength;
  }
  Fingerprint index;
  Status s = journal.indexFingerprint(&asBefore, &index);
  if (!s.ok()) return s;
  *same = *before == source.length && index == source.index;
  return Status::Ok();
}

Status patchDataPath(ReplacementScan& scan, const PatchedEntry& listed, std::string_view name,
                     std::string* path, PathKind* found) {
  if (listed.file.empty()) return scan.find(name, path, found);
  *path = listed.file;
  *found = PathKind::Unknown;
  return Status::Ok();
}

bool patchDataThere(ReplacementScan& scan, const PatchedEntry& listed, std::string_view name,
                    std::string* path) {
  PathKind found = PathKind::Absent;
  if (!patchDataPath(scan, listed, name, path, &found).ok()) return false;
  if (found != PathKind::Unknown) {
    return found == PathKind::Present || found == PathKind::PresentUnderOldName;
  }
  FileStamp stamp;
  bool regular = false;
  return scan.fileSystem().stampAt(*path, &stamp, &regular).ok() && regular;
}

Status openPatchData(Archive& archive, const std::string& path, const PatchedEntry& listed,
                     OpenedReplacement* opened, PatchData* data) {
  *data = PatchData::Whole;
  opened->path = path;
  Status s = openReplacementFor(archive, path, shownName(path, true), &opened->file,
                                &opened->stamp);
  if (s.code() == Status::Code::NotFound) {
    *data = PatchData::Missing;
    return Status::Ok();
  }
  if (!s.ok()) return s;
  if (opened->stamp.size != listed.size) {
    *data = PatchData::Damaged;
    opened->file.close();
    return Status::Ok();
  }
  // Read whole: the data the copy appends is what was fingerprinted, or
  // the copy finds the file changed since it was measured. One buffer for
  // every data file of the run (a new one for each paid a page fault for
  // each of its pages, twice the reads' own time).
  static thread_local BlockBuffer buffer;
  Fingerprint fingerprint;
  s = fingerprintOfFile(opened->file, listed.size, buffer, &fingerprint);
  if (s.code() == Status::Code::Changed) {
    *data = PatchData::Damaged;  // cut short since it was measured
    opened->file.close();
    return Status::Ok();
  }
  if (!s.ok()) return s;
  if (!(fingerprint == listed.data)) {
    *data = PatchData::Damaged;
    opened->file.close();
  }
  return Status::Ok();
}
