#include "archive/entry_decision.h"

#include <algorithm>
#include <utility>

#include "archive/layout.h"
#include "archive/names.h"
#include "archive/paths.h"
#include "archive/process.h"
#include "archive/threads.h"

Status openReplacementFor(Archive& archive, const std::string& sourcePath, const std::string& shown,
                          File* source, FileStamp* stamp) {
  Status s = source->openReplacement(archive.fileSystem(), sourcePath, shown, stamp);
  // A link to the archive would copy the growing archive into itself.
  auto itself = [&] {
    return Status::IOError(shown + ": it is the archive " + archive.path() +
                           " itself, under another name");
  };
  if (s.ok() && archive.mayBeArchive(stamp->identity)) {
    FileIdentity identity;
    s = source->identity(&identity);
    if (s.ok() && archive.isArchive(identity)) s = itself();
  }
  // On Windows a run's archive shares nothing, so that another name of it
  // does not even open (Busy): the file's index, asked without reading it,
  // tells it from a file another program holds.
  if (s.code() == Status::Code::Busy) {
    FileStamp there;
    bool regular = false;
    if (archive.fileSystem().stampAt(sourcePath, &there, &regular).ok() &&
        archive.mayBeArchive(there.identity)) {
      s = itself();
    }
  }
  if (s.ok() && stamp->size >= layout::kFieldLimit) {
    s = Status::Error(Status::Code::TooLarge,
                      shown + ": too large for an archive entry (" + std::to_string(stamp->size) +
                          " bytes; the limit is " + std::to_string(layout::kFieldLimit - 1) + ")");
  }
  return s;
}

void openAhead(Archive& archive, std::vector<OpenedAhead>* files) {
  const size_t count =
      static_cast<size_t>(std::count_if(files->begin(), files->end(), [](const OpenedAhead& file) {
        return !file.replacement.path.empty();
      }));
  if (count == 0) return;
  makeRoomToOpen(count);
  // A thread costs about what a few opens do: one for each 32 files, up
  // to three beside this one (more save little: the opens of one folder
  // wait on each other in the system).
  forEachOnThreads(files->size(), std::min(size_t{3}, count / 32), [&](size_t i) {
    OpenedAhead& file = (*files)[i];
    OpenedReplacement& opened = file.replacement;
    if (opened.path.empty()) return;
    file.status = openReplacementFor(archive, opened.path, shownName(opened.path, true),
                                     &opened.file, &opened.stamp);
  });
}

namespace {

// Decides that the replacement cannot be used, for why; told with severity
// (an Error fails the run).
void block(EntryDecision* decision, Status why, Severity severity) {
  decision->action = EntryDecision::Action::Blocked;
  decision->why = std::move(why);
  decision->severity = severity;
}

void block(EntryDecision* decision, std::string message, Severity severity) {
  block(decision, Status::Error(Status::Code::IOError, std::move(message)), severity);
}

// Looks the entry called name up through the run's scan, its path into
// *sourcePath: true where a file was found there to be judged (the
// decision says so, with a warning where it was found at an old name),
// false where the decision is made already.
bool lookUp(ReplacementScan& scan, std::string_view name, std::string* sourcePath,
            EntryDecision* decision) {
  // A name Windows would read as another (a device, a dropped trailing
  // dot) is never looked up: a device answers for any path.
  if (const std::string why = nameWindowsRewrites(name); !why.empty()) {
    sourcePath->assign(scan.gameFiles());
    sourcePath->append(name);
    block(decision, rewrittenNameWarning(std::string(name), why), Severity::Warning);
    return false;
  }
  PathKind found = PathKind::Absent;
  Status status = scan.find(name, sourcePath, &found);
  if (found == PathKind::Unnameable) {
    // Every run would fail on it for good: the name is the index's.
    block(decision,
          "skipped the entry \"" + shownName(std::string(name), true) +
              "\": no file can have its name here (" + status.message() + ")",
          Severity::Warning);
    return false;
  }
  if (!status.ok()) {
    block(decision,
          Status::Error(status.code(), shownName(*sourcePath, true) + ": " + status.message() +
                                           "; the entry is left unchanged"),
          Severity::Error);
    return false;
  }
  switch (found) {
    case PathKind::Absent:
      return false;
    case PathKind::UnsafeName:
      block(decision, unsafeNameWarning(std::string(name)), Severity::Warning);
      return false;
    case PathKind::DanglingLink:
      block(decision,
            shownName(*sourcePath, true) +
                ": a symbolic link whose target is not there; the entry is left unchanged",
            Severity::Warning);
      return false;
    case PathKind::PresentUnderOldName:
      decision->foundUnderOldName = true;
      break;
    case PathKind::Unnameable:
    case PathKind::Present:
    case PathKind::Unknown:  // never: find looks up what a listing cannot tell
      break;
  }
  decision->found = true;
  return true;
}

// Whether the journal's last copy into the entry (of copies, where given)
// is still what the entry holds and still the file at sourcePath,
// unchanged and not racy: then nothing of either needs to be read.
bool copiedUnchanged(ReplacementScan& scan, const IndexEntry& entry, const std::string& sourcePath,
                     const ByPosition<RecordedCopy>* copies) {
  if (copies == nullptr) return false;
  auto recorded = copies->find(entry.indexPos);
  if (recorded == copies->end() || recorded->second.fields != entry.fields() ||
      recorded->second.racy()) {
    return false;
  }
  // The file as it is now, without opening it: the listing's stamp where it
  // gave one (a file system call saved), else a look at the path.
  FileStamp now;
  if (const FileStamp* listed = scan.listedStamp()) {
    now = *listed;
  } else {
    bool regular = false;
    if (!scan.fileSystem().stampAt(sourcePath, &now, &regular).ok() || !regular) return false;
  }
  return now == recorded->second.source;
}

// Opens the replacement at sourcePath (or takes it from ahead, where it was
// opened there) and compares it with the entry's data.
void compare(Archive& archive, const IndexEntry& entry, const std::string& sourcePath,
             int64_t archiveLength, OpenedAhead* ahead, EntryDecision* decision) {
  const std::string shown = shownName(sourcePath, true);
  auto unchanged = [&](const Status& why) {
    return Status::Error(why.code(),
                         withOutcome(why.message(), shown, "the entry is left unchanged",
                                     "the entry for " + shown + " is left unchanged"));
  };
  File source;
  FileStamp stamp;
  Status s;
  if (ahead != nullptr && !ahead->replacement.path.empty() &&
      ahead->replacement.path == sourcePath) {
    s = std::move(ahead->status);
    source = std::move(ahead->replacement.file);
    stamp = ahead->replacement.stamp;
  } else {
    s = openReplacementFor(archive, sourcePath, shown, &source, &stamp);
  }
  if (s.code() == Status::Code::NotRegular) {
    return block(decision, shown + ": not a regular file; the entry is left unchanged",
                 Severity::Warning);
  }
  if (!s.ok()) return block(decision, unchanged(s), Severity::Error);
  if (stamp.size == 0) return;  // an empty file leaves its entry as it is
  bool same = false;
  s = archive.holdsSameBytes(entry, source, stamp.size, archiveLength, &same);
  if (!s.ok()) return block(decision, unchanged(s), Severity::Error);
  if (same) {
    decision->action = EntryDecision::Action::Unchanged;
    return;
  }
  decision->action = EntryDecision::Action::Replace;
  decision->replacement = {sourcePath, std::move(source), stamp};
}

}  // namespace

EntryDecision decideEntry(ReplacementScan& scan, Archive& archive, const IndexEntry& entry,
                          std::string_view name, int64_t archiveLength, std::string* sourcePath,
                          const ByPosition<RecordedCopy>* copies, OpenedAhead* ahead) {
  EntryDecision decision;
  if (!lookUp(scan, name, sourcePath, &decision)) return decision;
  if (copiedUnchanged(scan, entry, *sourcePath, copies)) {
    decision.action = EntryDecision::Action::Unchanged;
    return decision;
  }
  compare(archive, entry, *sourcePath, archiveLength, ahead, &decision);
  return decision;
}
