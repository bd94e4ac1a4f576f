// One run of repack over one archive, from its start to its end: the
// journal's recovery, the plan (run_plan.h), the space check, the append of
// every replacement found under gameFiles/ and the durable commit of the
// new index fields.
#pragma once

#include <string>
#include <vector>

#include "archive/file_system.h"
#include "archive/report.h"
#include "archive/run_outcome.h"

// Runs repack on the archive at archivePath: points its entries at the
// files under gameFiles/ in the working directory, telling listener what
// happens as it happens (run_outcome.h). Every failure is an outcome of
// Severity::Error, so the report's failed() tells whether the run applied
// everything it found. The archive is never left pointing at bytes that
// are not on stable storage.
//
// A replacement that the journal records as copied into its entry, and that
// is still that file unchanged, is taken as unchanged without reading it;
// compareAll reads and compares every one instead. Files under gameFiles/
// that no entry names are warned about, unless quietUnnamed.
//
// With a shared patch's manifest beside gameFiles/ (repack --export wrote
// it), each entry it lists is replaced only where it holds the original the
// patch was made for; one that holds the patch's data already is unchanged,
// and any other is left as it is, with an error that names it, unless
// force. A manifest that cannot be read or used applies nothing.
//
// Beside gameFiles/, mods/NAME/ holds one mod each, laid out the same way
// (its gameFiles/, and a shared patch's manifest where it is one): the
// mods are applied in the byte order of their folders' names, each later
// one winning over the earlier, and gameFiles/ last, over all of them.
// Where several give one entry different bytes, a warning names the
// winner before anything is written. An entry that a mod fed goes back to
// what the layers below give, or to its original, once the mod no longer
// gives it (its folder removed). A replacement whose bytes the archive
// holds already, as data a recorded run appended, is pointed at them
// rather than appended again.
//
// With revert, the run applies nothing: each entry whose name matches
// one of its patterns goes back to its original (--revert).
//
// The run reaches the disk through fs.
struct RepackOptions {
  bool compareAll = false;
  bool quietUnnamed = false;
  bool force = false;
  // Runs unrecorded, where the journal cannot be made or written: the run
  // cannot be undone or restored (--no-journal).
  bool noJournal = false;
  // Starts a journal beside this name of an archive whose file has other
  // names too (--journal-here).
  bool journalHere = false;
  // The process ends with the run: what the run holds in memory is left
  // for the system to take back, not freed piece by piece (the programs
  // set this; a caller that goes on must not).
  bool processEnds = false;
  // Patterns of the entries to put back to their originals (--revert).
  std::vector<std::string> revert{};
  // Does everything up to the first write and changes nothing (--dry-run):
  // the archive is opened for reading only, the journal is neither made,
  // set aside, dropped nor finished, and what the run would do is told, its
  // summary a preview's, with every file that no entry names listed.
  bool dryRun = false;
};
RunReport repackArchive(const std::string& archivePath, const RepackOptions& options,
                        Listener<RunOutcome>& listener, FileSystem& fs = systemFileSystem());
