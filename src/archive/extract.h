// Reading an archive back out, for unpack: the listing of its entries, the
// extraction of their data into a folder, and the check of an archive.
// Every failure is an error on the console.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.h"
#include "archive/console.h"

// Which entries a listing or an extraction takes: every one, or those whose
// name matches one of the patterns (unpack --include). A pattern is matched
// against the name as the listing spells it: on Windows its code page read
// as UTF-8 text, as the patterns arrive from the wide command line, with a
// backslash a separator in both, as in paths.
class Selection {
 public:
  explicit Selection(std::vector<std::string> patterns = {});
  bool takes(std::string_view name);
  // Warns about each pattern that matched no entry.
  void warnUnmatched(Console& console) const;

 private:
  std::vector<std::string> given_;     // as the user wrote them
  std::vector<std::string> patterns_;  // in the spelling they are matched in
  std::vector<bool> matched_;
};

// One line per entry taken, in index order, five fields with tabs between:
// name, size, position of its data, what repack would do now ("replaced",
// "unchanged", "blocked" or nothing) and "modded" when the journal shows
// that its fields are no longer their original ones. A reader that closes
// the pipe ends the listing quietly.
void listArchive(const std::string& archivePath, Selection& selection, Console& console);

// Writes each entry taken to folder/name, never over a different file and
// never through a link below folder, each through a temporary file in its
// folder that takes its real name only when complete. A file already there
// with exactly the entry's bytes is done; temporary files of a killed run
// in the folders it writes go. A folder that cannot be written into stops
// the run at its first error. With originals, each entry that the journal
// shows changed is extracted as it was before the first recorded run (its
// data is still in the archive: nothing is overwritten); an error where no
// journal describes the archive.
void extractArchive(const std::string& archivePath, const std::string& folder, Selection& selection,
                    Console& console, bool originals = false);

// Writes the entries of archive (open, its index loaded) at positions to
// folder/name as extractArchive does, its summary line begun with
// program's name (none for ""): how many failed, a folder that cannot be made counted as
// one.
long extractEntries(Archive& archive, const std::string& folder, const std::set<int64_t>& positions,
                    Console& console, const std::string& program);

// Reads the whole index and reports, a line each, what the archive holds:
// entries, those pointing outside it (each named on stderr), those sharing
// their data, the data area, the bytes no entry covers, and the journal's
// state with the bytes a --restore and a fresh run would give back. Never
// writes.
void checkArchive(const std::string& archivePath, Console& console);
