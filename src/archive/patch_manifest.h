// The manifest of a shared patch (repack --export writes it, a run beside
// it reads it): for each index record the patch changes, the size and
// fingerprint of the original it was made from and of its new data, and
// where in the patch its data is. Plain text, one line per record:
//
//   repack patch 2
//   archive<TAB>LENGTH<TAB>INDEX
//   code page<TAB>N
//   title<TAB>TEXT
//   entry<TAB>OCCURRENCE<TAB>ORIGINAL SIZE<TAB>ORIGINAL<TAB>SIZE<TAB>NEW<TAB>FILE<TAB>NAME
//   ...
//   end N
//
// The archive line is the archive the patch was made from, as it was
// before any run: its length and the fingerprint of its bytes up to the
// end of its index. The code page is the one names that are no UTF-8 were
// read in (0: none, their bytes were kept); the title, the translator's
// words for the version, is optional. OCCURRENCE says which of the records
// of NAME the line is, 1 for the first in index order, and is 0 where the
// index holds the name once. Fingerprints are 32 hex digits, sizes decimal;
// FILE is the data file's path inside the patch, '/' between folders, in
// UTF-8 (portableName, names.h); NAME and the title are written as --list
// escapes names (control bytes and backslashes as \xHH), and where they are
// no UTF-8 with every byte beyond ASCII as \xHH too. N counts the
// entry lines, so that a cut manifest is told from a whole one.
//
// Version 1, which repack 1.1 wrote, has no header lines and no occurrence
// or file; its entry lines are ORIGINAL, ORIGINAL SIZE, NEW, SIZE and NAME,
// and each record's data is found under gameFiles/ by its name, as a run
// finds a replacement.
//
// The reader takes what an editor may leave: a byte-order mark, CR LF line
// ends, blanks at the end of a line and blank lines after the end.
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
  std::string name;    // the index's bytes
  int occurrence = 0;  // which record of the name, from 1; 0: the index holds it once
  Fingerprint original;
  int64_t originalSize = 0;
  Fingerprint data;
  int64_t size = 0;
  // The data file's path inside the patch folder ("gameFiles/..."); ""
  // in a manifest of version 1, where it is found by the name.
  std::string file;

  bool operator==(const PatchedEntry&) const = default;
};

// The archive a patch was made from, as the manifest records it.
struct PatchSource {
  int64_t length = -1;  // -1: not recorded (version 1)
  Fingerprint index;
  int codePage = 0;
  std::string title;  // "" where none was given

  bool operator==(const PatchSource&) const = default;
};

struct Manifest {
  int version = 2;
  PatchSource source;
  std::vector<PatchedEntry> entries;
};

// The manifest as version 2 writes it.
std::string encodeManifest(const Manifest& manifest);
// Corrupt where text is not a whole manifest, saying which line, what is
// wrong with it and what to do; nothing in *manifest then.
Status parseManifest(std::string_view text, Manifest* manifest);

// Whether path may name a data file inside a patch: relative, below
// gameFiles/, '/' between components that are none of "", "." and "..",
// valid UTF-8 with no control character and none of \ : * ? " < > |, so
// that on no system it reaches outside the patch's folder or a device.
bool isPatchFilePath(std::string_view path);
