// The archive's journal as a command that only reads sees it: found beside
// the archive's real file, read and classified, and the checks of what a
// plan would put back against the archive. It never writes: unpack and
// repack --export read through it; the writer (journal_writer.h) is one.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/fingerprint.h"
#include "archive/journal.h"
#include "archive/journal_check.h"
#include "archive/status.h"

// Whether the data at put (an entry pointed at its original's fields, at
// position, in an archive of length bytes) is what the journal's
// fingerprint of that original says: Unknown where it kept none (a journal
// of version 1).
enum class OriginalData { Matches, Changed, Unknown };
Status originalDataAt(Archive& archive, const JournalVerdict& verdict, const IndexEntry& put,
                      int64_t length, OriginalData* data);
// The words for an original whose data is Changed, after its name.
inline constexpr const char* kOriginalChanged =
    ": its original's data no longer matches the fingerprint the journal kept (another program "
    "wrote over it)";

class JournalView {
 public:
  // The archive is open and its index loaded.
  explicit JournalView(Archive& archive) : archive_(archive) {}

  // Finds the archive's journal, beside its real file whatever path led
  // to it, and classifies it.
  Status open();
  const JournalVerdict& verdict() const { return verdict_; }
  const std::string& journalPath() const { return journal_.path(); }
  const JournalContents& journal() const { return journal_.contents(); }
  // The entries a game's update left outdated, as the journal carries them
  // forward (verdict().outdated): their files were made from the earlier
  // version of the archive, and no run has copied a newer one since.
  const std::vector<OutdatedEntry>& outdated() const { return verdict_.outdated; }

  // The fingerprint of the archive's bytes up to the end of its index, as
  // plan (where given) leaves them.
  Status indexFingerprint(const ArchivePlan* plan, Fingerprint* fingerprint);
  // Whether the archive's header and index, as plan leaves them, are the
  // bytes the journal began on: true where the journal does not say (a
  // journal before version 3).
  Status indexAsItBegan(const ArchivePlan* plan, bool* same);

  // What checking a plan against the archive found: the entries it would
  // point outside the archive or at data other than what the journal
  // says, in words; and how many originals it puts back whose data
  // matched their fingerprints, or could not be checked (a journal of
  // version 1 kept none).
  struct Proof {
    std::vector<std::string> problems;
    size_t proven = 0;
    size_t unchecked = 0;
  };
  // Checks each field plan writes: it points inside the archive as the
  // plan leaves it; an original's data matches its fingerprint; any other
  // lies in data that a run appended. Reads the originals' data.
  Status prove(const ArchivePlan& plan, Proof* proof);
  // The same for every original the journal keeps, where it is now: the
  // names of those whose data no longer matches its fingerprint.
  Status checkOriginals(std::vector<std::string>* changed);

 protected:
  // Reads the journal again and classifies it against the archive as it
  // stands.
  Status classify();

  Archive& archive_;
  JournalFile journal_;
  JournalVerdict verdict_;
};
