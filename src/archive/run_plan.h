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
};

struct RunPlan {
  int64_t originalLength = -1;  // the archive's, before the run
  std::vector<PlannedCopy> copies;
  FilesFound found;
  RunCounts counts;  // the scan's, and then the rest of the run's
};

// The scan over the index of the open archive: tells listener of every
// replacement the run's scan finds and keeps in plan->copies those that
// differ from their entry's data (an error for each that cannot be used).
// verdict is the journal's: with compareAll, none of its copies is trusted
// to be unchanged. Each entry that patch (where given) lists is copied
// only where the patch says so. False, after an error, where the
// archive's length cannot be read: then nothing is planned.
bool planRun(Archive& archive, const JournalVerdict& verdict, bool compareAll,
             ReplacementScan& scan, AppliedPatch* patch, Listener<RunOutcome>& listener,
             RunPlan* plan);
