// The plan of a run of repack: the scan over the index, which announces
// every replacement found under gameFiles/ and decides each entry, into
// the copies the run is to make.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/entry_decision.h"
#include "archive/journal_check.h"
#include "archive/names.h"
#include "archive/patch_apply.h"
#include "archive/report.h"
#include "archive/run_outcome.h"
#include "archive/unnamed_files.h"

// A replacement found under gameFiles/ that differs from its entry's data:
// what the space check counts and the append pass copies. Its file is
// still open from the scan, up to the run's budget, and its stamp is as
// measured when it was found.
struct PlannedCopy {
  size_t entry;       // its position in the archive's entries
  std::string shown;  // its path as messages show it
  OpenedReplacement replacement;
  bool patched = false;  // the data of a record a shared patch lists
};

// The records of a shared patch left as they are, by why, as messages
// show their names.
struct PatchLeft {
  std::vector<std::string> otherVersion, notInGame, missing, damaged;
};

struct RunPlan {
  int64_t originalLength = -1;  // the archive's, before the run
  std::vector<PlannedCopy> copies;
  FilesFound found;
  RunCounts counts;  // the scan's, and then the rest of the run's
  PatchCounts patch;  // the same of a shared patch's records
  PatchLeft patchLeft;
};

// The scan over the index of the open archive: tells listener of every
// replacement the run's scan finds and keeps in plan->copies those that
// differ from their entry's data (an error for each that cannot be used).
// verdict is the journal's: with compareAll, none of its copies is trusted
// to be unchanged. Each record that patch (where given) lists is fed by
// its data file where it holds the original the patch was made from (any
// version, with force), and no record by another of its data files; what
// is left as it is goes into plan->patchLeft, for tellPatchLeft. False,
// after an error, where the archive's length cannot be read, or the
// patch's records cannot be judged: then nothing is planned.
bool planRun(Archive& archive, const JournalVerdict& verdict, bool compareAll,
             ReplacementScan& scan, SharedPatch* patch, bool force,
             Listener<RunOutcome>& listener, RunPlan* plan);

// Names the records of the patch that the plan leaves as they are, one
// error for each reason.
void tellPatchLeft(const RunPlan& plan, Listener<RunOutcome>& listener);
