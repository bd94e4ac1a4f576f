// A shared patch as a run of repack applies it and unpack --list shows it:
// its manifest beside gameFiles/ (patch_manifest.h), each record it lists
// matched with a record of the archive and judged alone against the
// original it was made from, and each data file checked against the size
// and fingerprint the manifest gives it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "archive/archive.h"
#include "archive/by_position.h"
#include "archive/entry_decision.h"
#include "archive/file_system.h"
#include "archive/journal_view.h"
#include "archive/layout.h"
#include "archive/patch_manifest.h"
#include "archive/scan.h"
#include "archive/status.h"

// What the archive's record holds against the manifest's line for it.
enum class PatchFit {
  MadeFor,       // the original the patch was made from (now, or as the journal's original)
  Applied,       // the patch's data already
  OtherVersion,  // neither: another version of the entry
  NotInGame,     // no record of the archive has the name
};

// One record the manifest lists, as judged against the archive.
struct JudgedRecord {
  const PatchedEntry* listed = nullptr;
  size_t entry = 0;  // its record, by its place in the archive's entries (not for NotInGame)
  PatchFit fit = PatchFit::NotInGame;
  // NotInGame: the archive has the name, in fewer records than the line's
  // occurrence.
  bool nameInGame = false;
};

// A record of NotInGame as messages name it: its name, and which record of
// the name where the archive holds fewer.
std::string shownNotInGame(const JudgedRecord& record);

// What a data file of the patch is against the manifest.
enum class PatchData {
  Whole,    // its size and fingerprint are the manifest's
  Missing,  // no file at its path
  Damaged,  // another size or fingerprint
};

class SharedPatch {
 public:
  // Reads the manifest in folder ("" for fs's working folder, else a path
  // ending in a separator) into *patch, the paths of its data files made
  // the folder's: NotFound where there is none; a failure whose message
  // says why (the line, the cause, what to do) where it cannot be used.
  // The names a manifest of version 1 lists are checked as that version's
  // were: each safe, and listed once.
  static Status read(FileSystem& fs, const std::string& folder, SharedPatch* patch);

  SharedPatch() = default;
  SharedPatch(const SharedPatch&) = delete;
  SharedPatch& operator=(const SharedPatch&) = delete;

  const Manifest& manifest() const { return manifest_; }

  // Matches each listed record with a record of the archive (length bytes
  // long) and judges it; originals are the journal's, by position (an
  // entry replaced by an earlier run, of this patch's earlier release say,
  // is judged by its original too). A failure says why an entry's data
  // could not be read.
  Status judge(Archive& archive, const ByPosition<EntryFields>& originals, int64_t length);
  const std::vector<JudgedRecord>& records() const { return records_; }
  // The judged record that feeds the archive's entry at place i in its
  // entries, or nullptr where the patch lists none.
  const JudgedRecord* recordFor(size_t i) const {
    auto it = byEntry_.find(i);
    return it == byEntry_.end() ? nullptr : &records_[it->second];
  }
  // Whether a file whose path's pathKey is key is one of the patch's data
  // files, which feed the records the manifest lists and no other.
  bool isDataFile(const std::string& key) const { return dataFiles_.count(key) != 0; }
  const std::unordered_set<std::string>& dataFileKeys() const { return dataFiles_; }

  // Whether the archive (its journal view, length bytes long) is the one
  // the patch was made from, as it was before any run (*before: its length
  // then): true where the manifest does not say (version 1).
  Status madeFromThis(JournalView& journal, int64_t length, bool* same, int64_t* before) const;

 private:
  Manifest manifest_;
  std::vector<JudgedRecord> records_;
  std::unordered_map<size_t, size_t> byEntry_;  // place in entries -> place in records_
  std::unordered_set<std::string> dataFiles_;   // pathKeys of the data files
};

// The path of the listed record's data file into *path: the manifest's
// (version 2), *found Unknown (opening it tells whether it is there); or
// for a manifest of version 1 the file a run finds for the record's name
// under gameFiles/, *found what that lookup answers. A failure of the
// lookup says why.
Status patchDataPath(ReplacementScan& scan, const PatchedEntry& listed, std::string_view name,
                     std::string* path, PathKind* found);

// Whether the listed record's data file is a file there, its path into
// *path, without reading it: a record the patch is in already needs no
// more.
bool patchDataThere(ReplacementScan& scan, const PatchedEntry& listed, std::string_view name,
                    std::string* path);

// Opens the data file at path for the listed record and checks it against
// the manifest into *data: where it is Whole, *opened holds it open and
// measured, ready to be copied. A failure says why it could not be read.
Status openPatchData(Archive& archive, const std::string& path, const PatchedEntry& listed,
                     OpenedReplacement* opened, PatchData* data);
