// The entries a game's update left outdated: those whose files in
// gameFiles/ were made from the earlier version of the archive. The journal
// begun after the update carries them (journal_format.h, OutdatedEntry);
// here they are chosen as it begins and judged against the files as they
// are now.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/file_system.h"
#include "archive/journal_format.h"
#include "archive/scan.h"

// Whether the file of gameFiles/ (through scan) that replaces the entry
// called name is there, a regular file, and was last written no later than
// since (file clock). A file that cannot be looked up is not known to be
// unchanged: false.
bool writtenBy(ReplacementScan& scan, FileSystem& fs, std::string_view name, int64_t since);

// What the journal begun after old is set aside carries forward, found at
// foundAt (file clock): the entries old carries that are outdated still
// (stillOutdated) and whose files were not written since they were found;
// then each name of changed (those the update changed) that is not among
// them, with the original old keeps for it, where the file of gameFiles/
// is the one old's last run of the entry copied or an earlier one (not
// written since that run). An entry that a mod's file fed is no file of
// gameFiles/: it is not carried. Each name once, in the order found.
std::vector<OutdatedEntry> carriedForward(const JournalContents& old,
                                          const std::vector<std::string>& changed,
                                          ReplacementScan& scan, FileSystem& fs, int64_t foundAt);

// The names of changed (an update's, in its order) that carried names,
// and the rest.
struct SplitChanged {
  std::vector<std::string> fromEarlier;
  std::vector<std::string> notFromEarlier;
};
SplitChanged splitChanged(const std::vector<std::string>& changed,
                          const std::vector<OutdatedEntry>& carried);

// The names of outdated whose files in gameFiles/ were not written since
// their update was found: those made from the earlier version still.
std::vector<std::string> outdatedNow(const std::vector<OutdatedEntry>& outdated,
                                     ReplacementScan& scan, FileSystem& fs);

// The lines that name outdated entries: those still made from the earlier
// version (unpack --check, after the run that found the update), and
// those the update changed whose files are not (written since the run
// before it, or not in gameFiles/), as the run that finds it tells them.
enum class OutdatedLine { MadeFromEarlier, NotFromEarlier };
std::string textOf(OutdatedLine line, const std::vector<std::string>& names);
