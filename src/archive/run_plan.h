// The plan of a run of repack: the scan over the index, which announces
// every replacement found under gameFiles/ and decides each entry, into
// the copies the run is to make.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/console.h"
#include "archive/entry_decision.h"
#include "archive/journal_check.h"
#include "archive/names.h"
#include "archive/patch_apply.h"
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

// What a run did. Every file announced is counted once: added, unchanged,
// failed or skipped (empty, or not a regular file).
struct RunCounts {
  long found = 0, unchanged = 0, failed = 0, added = 0, skipped = 0;
  int64_t addedBytes = 0;
};

struct RunPlan {
  int64_t originalLength = -1;  // the archive's, before the run
  std::vector<PlannedCopy> copies;
  FilesFound found;
  RunCounts counts;  // the scan's, and then the rest of the run's
};

// The scan over the index of the open archive: announces on console every
// replacement the run's scan finds and keeps in plan->copies those that
// differ from their entry's data (an error for each that cannot be used).
// verdict is the journal's: with compareAll, none of its copies is trusted
// to be unchanged. Each entry that patch (where given) lists is copied
// only where the patch says so. False, after an error, where the
// archive's length cannot be read: then nothing is planned.
bool planRun(Archive& archive, const JournalVerdict& verdict, bool compareAll,
             ReplacementScan& scan, AppliedPatch* patch, Console& console, RunPlan* plan);
