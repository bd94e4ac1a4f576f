// The manifest of a shared patch (repack --export writes it, a run beside
// it reads it): for each entry the patch changes, the fingerprint and size
// of the original it was made from and of its new data. Plain text, one
// line per entry:
//
//   repack patch 1
//   ORIGINAL<TAB>ORIGINAL SIZE<TAB>NEW<TAB>NEW SIZE<TAB>NAME
//   ...
//   end N
//
// fingerprints as 32 hex digits, sizes in decimal, the name as the index
// holds it with control bytes and backslashes written \xHH (as --list
// escapes them); N counts the entry lines, so that a cut manifest is told
// from a whole one. A line may end in CR LF.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/fingerprint.h"
#include "archive/status.h"

// Where a run finds the manifest: beside gameFiles/, in the working folder.
inline constexpr std::string_view kManifestName = "repack-patch.txt";

struct PatchedEntry {
  std::string name;  // the index's bytes
  Fingerprint original;
  int64_t originalSize = 0;
  Fingerprint data;
  int64_t size = 0;

  bool operator==(const PatchedEntry&) const = default;
};

std::string encodeManifest(const std::vector<PatchedEntry>& entries);
// Corrupt, saying which line and why, where text is not a whole manifest.
Status parseManifest(std::string_view text, std::vector<PatchedEntry>* entries);
