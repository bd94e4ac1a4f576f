// A shared patch as a run of repack applies it: its manifest beside
// gameFiles/ (patch_manifest.h), read and checked against the archive, and
// what each entry it lists holds against the original it was made for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "archive/archive.h"
#include "archive/by_position.h"
#include "archive/layout.h"
#include "archive/patch_manifest.h"
#include "archive/report.h"
#include "archive/run_outcome.h"
#include "archive/status.h"

// A shared patch's manifest, as a run uses it: what it lists, by name.
struct PatchManifest {
  std::vector<PatchedEntry> entries;
  std::unordered_map<std::string, const PatchedEntry*> byName;
};

class AppliedPatch {
 public:
  // Its map points into its own list: it is made in place, never copied.
  AppliedPatch(PatchManifest manifest, bool force);
  AppliedPatch(const AppliedPatch&) = delete;
  AppliedPatch& operator=(const AppliedPatch&) = delete;

  // Reads the manifest beside gameFiles/ into *patch, where there is one
  // (without one *patch stays empty): false, after an error that says why,
  // where it cannot be used, and then the run applies nothing. force
  // applies the entries it lists whatever version of them the archive holds.
  static bool read(const Archive& archive, bool force, std::optional<AppliedPatch>* patch,
                   Listener<RunOutcome>& listener);

  // What a run does with a replacement it would copy, as the patch has it.
  enum class Use {
    Copy,          // the patch does not list the entry, or it holds what the patch was made for
    Applied,       // the entry holds the patch's data already: it is unchanged
    OtherVersion,  // the entry is another version than the patch was made for: left as it is
  };
  // For the entry called name of the archive, archiveLength bytes long;
  // originals are the journal's, by position: an entry replaced by an
  // earlier run is judged by its original. An OtherVersion is named in
  // report. A failure says why the entry's data could not be read.
  Status useFor(Archive& archive, const IndexEntry& entry, std::string_view name,
                const ByPosition<EntryFields>& originals, int64_t archiveLength, Use* use);
  // The run found a file for the entry called name.
  void found(std::string_view name) { found_.emplace(name); }

  // After the scan: names in one error the entries left as they were
  // because they are not the version the patch was made for, and in
  // another those whose files are missing.
  void report(Listener<RunOutcome>& listener) const;

 private:
  // What the entry holds against the manifest's line for it.
  enum class Fit { MadeFor, Applied, Other };
  Status fitOf(Archive& archive, const IndexEntry& entry, const PatchedEntry& patched,
               const ByPosition<EntryFields>& originals, int64_t archiveLength, Fit* fit);

  PatchManifest manifest_;
  bool force_ = false;
  std::vector<std::string> otherVersion_;  // entries left as they were, as shown
  std::unordered_set<std::string> found_;  // names whose files the run found
};
