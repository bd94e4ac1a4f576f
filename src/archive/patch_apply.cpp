#include "archive/patch_apply.h"

#include <utility>

#include "archive/file.h"
#include "archive/fingerprint.h"
#include "archive/names.h"

namespace {

// The manifest's text, at most 64 MiB of it.
Status readManifestText(const std::string& path, File& file, std::string* text) {
  int64_t size = 0;
  Status s = file.size(&size);
  if (s.ok() && size > (int64_t{64} << 20))
    s = Status::IOError(path + ": too large for a manifest");
  if (s.ok()) {
    text->resize(static_cast<size_t>(size));
    size_t got = 0;
    s = file.readAt(0, text->data(), text->size(), &got);
    text->resize(got);
  }
  return s;
}

// Checks each name the manifest at path lists: safe, an entry's of the
// archive, listed once; into manifest->byName.
Status checkNames(const Archive& archive, const std::string& path, PatchManifest* manifest) {
  std::unordered_set<std::string> names;
  for (const IndexEntry& e : archive.entries()) names.emplace(archive.nameOf(e));
  for (const PatchedEntry& listed : manifest->entries) {
    const std::string& name = listed.name;
    const std::string shown = shownName(name, true);
    if (!isSafeName(name)) {
      return Status::IOError(path + ": it lists " + shown + ", a name that leaves " +
                             std::string(kGameFiles));
    }
    if (names.count(name) == 0) {
      return Status::IOError(path + ": it lists " + shown + ", which no entry of " +
                             archive.path() + " has: the patch is for another archive or game");
    }
    if (!manifest->byName.emplace(name, &listed).second) {
      return Status::IOError(path + ": it lists " + shown + " twice");
    }
  }
  return Status::Ok();
}

}  // namespace

AppliedPatch::AppliedPatch(PatchManifest manifest, bool force)
    : manifest_(std::move(manifest)), force_(force) {
  // The map points into the list where it is to live.
  manifest_.byName.clear();
  for (const PatchedEntry& e : manifest_.entries) manifest_.byName.emplace(e.name, &e);
}

bool AppliedPatch::read(const Archive& archive, bool force, std::optional<AppliedPatch>* patch,
                        Listener<RunOutcome>& listener) {
  const std::string path(kManifestName);
  File file;
  Status s = file.openForUpdate(archive.fileSystem(), path, File::Access::Read);
  if (s.code() == Status::Code::NotFound) return true;
  std::string text;
  if (s.ok()) s = readManifestText(path, file, &text);
  PatchManifest m;
  if (s.ok()) {
    s = parseManifest(text, &m.entries);
    if (!s.ok()) s = Status::Error(s.code(), path + ": " + s.message());
  }
  if (s.ok()) s = checkNames(archive, path, &m);
  if (!s.ok()) {
    listener.heard({.event = RunEvent::PatchUnusable, .severity = Severity::Error, .status = s});
    return false;
  }
  patch->emplace(std::move(m), force);
  return true;
}

Status AppliedPatch::useFor(Archive& archive, const IndexEntry& entry, std::string_view name,
                            const ByPosition<EntryFields>& originals, int64_t archiveLength,
                            Use* use) {
  *use = Use::Copy;
  auto listed = manifest_.byName.find(std::string(name));
  if (listed == manifest_.byName.end()) return Status::Ok();
  Fit fit = Fit::Other;
  Status s = fitOf(archive, entry, *listed->second, originals, archiveLength, &fit);
  if (!s.ok()) return s;
  if (fit == Fit::Applied) {
    *use = Use::Applied;  // the patch is in already
  } else if (fit == Fit::Other && !force_) {
    otherVersion_.push_back(shownName(std::string(name), true));
    *use = Use::OtherVersion;
  }
  return Status::Ok();
}

Status AppliedPatch::fitOf(Archive& archive, const IndexEntry& entry, const PatchedEntry& patched,
                           const ByPosition<EntryFields>& originals, int64_t archiveLength,
                           Fit* fit) {
  Fingerprint now;
  Status s = archive.fingerprintOf(entry, archiveLength, &now);
  if (!s.ok()) return s;
  if (entry.size == patched.originalSize && now == patched.original) {
    *fit = Fit::MadeFor;
  } else if (entry.size == patched.size && now == patched.data) {
    *fit = Fit::Applied;
  } else {
    // Replaced by an earlier run (this patch's earlier release, say): what
    // it was made from is the entry's original, still in the archive.
    *fit = Fit::Other;
    auto original = originals.find(entry.indexPos);
    if (original == originals.end()) return Status::Ok();
    IndexEntry before = entry;
    before.offset = original->second.offset;
    before.size = original->second.size;
    s = archive.fingerprintOf(before, archiveLength, &now);
    if (!s.ok()) return s;
    if (before.size == patched.originalSize && now == patched.original) *fit = Fit::MadeFor;
  }
  return Status::Ok();
}

void AppliedPatch::report(Listener<RunOutcome>& listener) const {
  if (!otherVersion_.empty()) {
    listener.heard({.event = RunEvent::PatchOtherVersion,
                    .severity = Severity::Error,
                    .names = otherVersion_});
  }
  std::vector<std::string> missing;
  for (const PatchedEntry& e : manifest_.entries) {
    if (found_.count(e.name) == 0) missing.push_back(shownName(e.name, true));
  }
  if (!missing.empty()) {
    listener.heard({.event = RunEvent::PatchMissing,
                    .severity = Severity::Error,
                    .names = std::move(missing)});
  }
}
