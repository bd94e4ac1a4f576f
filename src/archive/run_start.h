// The start of a run of repack, before its plan: the archive refused where
// it is cut short inside its data, and the journal beside it finished, set
// aside or dropped as stepFor says.
#pragma once

#include "archive/archive.h"
#include "archive/journal_writer.h"
#include "archive/report.h"
#include "archive/run_outcome.h"

// An archive cut inside its data area (an interrupted download or copy)
// is refused like a damaged index: new data would land exactly where the
// cut entries point, and they would read other entries' bytes. False,
// after an error, where it is refused.
bool refuseTruncated(Archive& archive, Listener<RunOutcome>& listener);

// Before anything else: finishes what a run, undo or restore cut short
// left, and sets a journal that cannot be trusted aside; false, after an
// error, where neither can be done, and the run adds nothing. What to do
// with the journal is asked of stepFor; this acts on its answer.
//
// A preview (a dry run) changes nothing: it tells what a run would finish,
// set aside or drop (the Would... events) and what an update changed, and
// goes on beside the journal as it stands; a refusal is the run's.
bool startJournal(Archive& archive, JournalWriter& tx, Listener<RunOutcome>& listener,
                  bool preview = false);
