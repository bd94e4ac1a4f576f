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
  Status s = source->openReplacement(sourcePath, shown, stamp);
  // A link to the archive would copy the growing archive into itself.
  if (s.ok() && archive.mayBeArchive(stamp->identity)) {
    FileIdentity identity;
    s = source->identity(&identity);
    if (s.ok() && archive.isArchive(identity)) {
      s = Status::IOError(shown + ": it is the archive " + archive.path() +
                          " itself, under another name");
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
  const size_t count = static_cast<size_t>(std::count_if(
      files->begin(), files->end(), [](const OpenedAhead& file) { return !file.path.empty(); }));
  if (count == 0) return;
  makeRoomToOpen(count);
  // A thread costs about what a few opens do: one for each 32 files, up
  // to three beside this one (more save little: the opens of one folder
  // wait on each other in the system).
  forEachOnThreads(files->size(), std::min(size_t{3}, count / 32), [&](size_t i) {
    OpenedAhead& file = (*files)[i];
    if (file.path.empty()) return;
    file.status = openReplacementFor(archive, file.path, shownName(file.path, true), &file.source,
                                     &file.stamp);
  });
}

EntryDecision decideEntry(ReplacementScan& scan, Archive& archive, const IndexEntry& entry,
                          std::string_view name, int64_t archiveLength, std::string* sourcePath,
                          const ByPosition<RecordedCopy>* copies, OpenedAhead* ahead) {
  EntryDecision decision;
  auto blockedBy = [&](Status why, bool isError) {
    decision.action = EntryDecision::Action::Blocked;
    decision.why = std::move(why);
    decision.isError = isError;
    return std::move(decision);
  };
  auto blocked = [&](std::string message, bool isError) {
    return blockedBy(Status::Error(Status::Code::IOError, std::move(message)), isError);
  };
  // A name Windows would read as another (a device, a dropped trailing
  // dot) is never looked up: a device answers for any path.
  if (const std::string why = nameWindowsRewrites(name); !why.empty()) {
    sourcePath->assign(kGameFiles);
    sourcePath->append(name);
    return blocked(rewrittenNameWarning(std::string(name), why), false);
  }
  PathKind found = PathKind::Absent;
  Status status = scan.find(name, sourcePath, &found);
  if (found == PathKind::Unnameable) {
    // Every run would fail on it for good: the name is the index's.
    return blocked("skipped the entry \"" + shownName(std::string(name), true) +
                       "\": no file can have its name here (" + status.message() + ")",
                   false);
  }
  if (!status.ok()) {
    return blockedBy(
        Status::Error(status.code(), shownName(*sourcePath, true) + ": " + status.message() +
                                         "; the entry is left unchanged"),
        true);
  }
  switch (found) {
    case PathKind::Absent:
      return decision;
    case PathKind::UnsafeName:
      return blocked(unsafeNameWarning(std::string(name)), false);
    case PathKind::DanglingLink:
      return blocked(shownName(*sourcePath, true) +
                         ": a symbolic link whose target is not there; the entry is left unchanged",
                     false);
    case PathKind::PresentUnderOldName:
      decision.warning =
          shownName(*sourcePath, true) + ": found at the name repack 1.1 read the entry " +
          shownName(std::string(name), true) + " as (in the system code page); rename it to " +
          shownName(std::string(kGameFiles) + std::string(name), true);
      break;
    case PathKind::Unnameable:
    case PathKind::Present:
    case PathKind::Unknown:  // never: find looks up what a listing cannot tell
      break;
  }
  decision.found = true;
  // The file as it is now, without opening it: the listing's stamp where it
  // gave one (a file system call saved), else a look at the path.
  auto stampNow = [&](FileStamp* now) {
    if (const FileStamp* listed = scan.listedStamp()) {
      *now = *listed;
      return true;
    }
    bool regular = false;
    return stampAt(*sourcePath, now, &regular).ok() && regular;
  };
  if (copies != nullptr) {
    auto recorded = copies->find(entry.indexPos);
    FileStamp now;
    if (recorded != copies->end() && recorded->second.fields == entry.fields() &&
        !recorded->second.racy() && stampNow(&now) && now == recorded->second.source) {
      decision.action = EntryDecision::Action::Unchanged;
      return decision;
    }
  }
  const std::string shown = shownName(*sourcePath, true);
  auto unchanged = [&](const Status& why) {
    return Status::Error(why.code(),
                         withOutcome(why.message(), shown, "the entry is left unchanged",
                                     "the entry for " + shown + " is left unchanged"));
  };
  File source;
  FileStamp stamp;
  Status s;
  if (ahead != nullptr && !ahead->path.empty() && ahead->path == *sourcePath) {
    s = std::move(ahead->status);
    source = std::move(ahead->source);
    stamp = ahead->stamp;
  } else {
    s = openReplacementFor(archive, *sourcePath, shown, &source, &stamp);
  }
  if (s.code() == Status::Code::NotRegular) {
    return blocked(shown + ": not a regular file; the entry is left unchanged", false);
  }
  if (!s.ok()) return blockedBy(unchanged(s), true);
  if (stamp.size == 0) return decision;  // an empty file leaves its entry as it is
  bool same = false;
  s = archive.holdsSameBytes(entry, source, stamp.size, archiveLength, &same);
  if (!s.ok()) return blockedBy(unchanged(s), true);
  decision.action = same ? EntryDecision::Action::Unchanged : EntryDecision::Action::Replace;
  decision.stamp = stamp;
  if (!same) decision.source = std::move(source);
  return decision;
}
