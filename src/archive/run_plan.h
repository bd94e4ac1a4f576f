// The plan of a run of repack: the scan over the index, which announces
// every replacement found under gameFiles/ and decides each entry, into
// the copies the run is to make.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/entry_decision.h"
#include "archive/journal_check.h"
#include "archive/journal_format.h"
#include "archive/layers.h"
#include "archive/names.h"
#include "archive/patch_apply.h"
#include "archive/process.h"
#include "archive/report.h"
#include "archive/run_outcome.h"
#include "archive/unnamed_files.h"

// A replacement found in a layer that differs from its entry's data: what
// the space check counts and the append pass copies. Its file is still
// open from the scan, up to the run's budget, and its stamp is as measured
// when it was found.
struct PlannedCopy {
  size_t entry;       // its position in the archive's entries
  std::string shown;  // its path as messages show it
  OpenedReplacement replacement;
  long patch = -1;      // the place in RunPlan::patches of the patch whose data it is, or -1
  std::string layer{};  // the layer that feeds it (Layer::name)
  // Where the archive holds these very bytes already (data a recorded run
  // appended, compared byte for byte): the entry is pointed there and
  // nothing is appended; with the data's fingerprint.
  std::optional<EntryFields> known{};
  std::optional<Fingerprint> fingerprint{};
};

// An entry whose fields change without a copy: pointed back at its
// original (checked against the fingerprint the journal kept), where the
// layer that fed it no longer does and none below gives a file; or left
// where it points, another file of the same bytes feeding it now.
struct PlannedPointing {
  size_t entry;
  EntryFields to;
  std::string shown;  // the entry, as messages show it
  // For another file that feeds it now: that file, its layer, and the
  // fingerprint of the data.
  std::optional<FileStamp> source{};
  std::optional<FedFrom> fed{};
};

// The records of a shared patch left as they are, by why, as messages
// show their names.
struct PatchLeft {
  std::vector<std::string> otherVersion, notInGame, missing, damaged;
};

// What a run does with one layer's shared patch.
struct PatchPlan {
  std::string manifest;  // its path, as messages show it
  const Layer* layer = nullptr;
  PatchCounts counts;
  PatchLeft left;
};

// A mod whose entries go back to what the layers below give: gone (its
// folder is no longer under mods/), or still there without their files.
struct ModLeaving {
  std::string layer;
  bool gone = false;
  long entries = 0;
};

// An entry that more than one layer feeds with different bytes: the layer
// that wins, and the others.
struct LayerConflict {
  std::string entry;  // as messages show it
  std::string winner;
  std::vector<std::string> others;
};

struct RunPlan {
  int64_t originalLength = -1;  // the archive's, before the run
  std::vector<PlannedCopy> copies;
  std::vector<PlannedPointing> pointings;
  FilesFound found;
  RunCounts counts;  // the scan's, and then the rest of the run's
  std::vector<PatchPlan> patches;  // one for each layer with a shared patch, lowest first
  std::vector<ModLeaving> leaving;
  std::vector<LayerConflict> conflicts;
  // The working folder's full path, where it could be told: the journal
  // keeps the full path of each file a run copies.
  std::string workingFolder;
  // The full path of the file a run found at path in the working folder,
  // as the journal keeps it (path itself where the folder is not known).
  std::string keptPathOf(const std::string& path) const {
    return workingFolder.empty() ? path : fullPathIn(workingFolder, path);
  }
  // The counts of every patch's records together.
  PatchCounts patchTotal() const;
};

// The scan over the index of the open archive, through the layers (lowest
// first, the working folder's own last): tells listener of every
// replacement found in the layer that wins for each entry and keeps in
// plan->copies those that differ from their entry's data (an error for each
// that cannot be used). verdict is the journal's: with compareAll, none of
// its copies is trusted to be unchanged. In each layer with a shared patch,
// each record the patch lists is fed by its data file where it holds the
// original the patch was made from (any version, with force), and no record
// by another of its data files; what is left as it is goes into the patch's
// PatchPlan, for tellPatchLeft. An entry that a mod fed, which no layer
// gives a file now, goes back to its original (plan->pointings, with
// plan->leaving); entries fed by several layers with different bytes go
// into plan->conflicts. False, after an error, where the archive's length
// cannot be read, or a patch's records cannot be judged: then nothing is
// planned.
bool planRun(Archive& archive, const JournalVerdict& verdict, bool compareAll, Layers& layers,
             bool force, Listener<RunOutcome>& listener, RunPlan* plan);

// The plan of repack --revert: every entry whose name one of patterns
// matches and whose fields are not its original's goes back to its
// original, checked against the fingerprint the journal kept; each file a
// layer holds for one of them (which the next run would apply again) goes
// into *again, as messages show it. False, after an error, where the
// archive's length cannot be read.
bool planRevert(Archive& archive, const JournalVerdict& verdict,
                const std::vector<std::string>& patterns, Layers& layers,
                Listener<RunOutcome>& listener, RunPlan* plan, std::vector<std::string>* again);

// Names the records of each patch that the plan leaves as they are, one
// error for each reason.
void tellPatchLeft(const RunPlan& plan, Listener<RunOutcome>& listener);

// Before a run writes: the mods whose entries go back, and the entries
// that several layers feed with different bytes.
void tellLayers(const RunPlan& plan, Listener<RunOutcome>& listener);
