#include "archive/patch_export.h"

#include <map>
#include <set>
#include <vector>

#include "archive/archive.h"
#include "archive/extraction.h"
#include "archive/names.h"
#include "archive/paths.h"
#include "archive/patch_manifest.h"
#include "archive/journal_policy.h"
#include "archive/journal_view.h"

namespace {

constexpr std::string_view kReadmeName = "repack-patch-README.txt";

std::string inFolder(const std::string& folder, std::string_view name) {
  if (!folder.empty() && isPathSeparator(folder.back())) return folder + std::string(name);
  return folder + "/" + std::string(name);
}

// Writes bytes to a new file at path, durably; a file there already is an
// error (the folder was empty when the export began).
Status writeNewFile(FileSystem& fs, const std::string& path, const std::string& bytes) {
  File file;
  Status s = file.create(fs, path);
  if (s.ok()) s = file.writeAt(0, bytes.data(), bytes.size());
  if (s.ok()) s = file.sync();
  if (s.ok()) s = fs.syncFolderOf(path);
  return s;
}

// The last component of a path, as the README names the archive.
std::string baseName(const std::string& path) {
  size_t at = path.size();
  while (at > 0 && !isPathSeparator(path[at - 1])) --at;
  return path.substr(at);
}

// What an export writes: every entry whose fields are no longer the
// original's, in index order.
struct Exported {
  std::vector<PatchedEntry> patched;  // the manifest's lines
  std::vector<std::string> shown;     // their names, as messages show them
  std::set<int64_t> positions;        // of their fields
};

using Event = ExportEvent;

// One export: what it tells, on the way to its report.
class Export {
 public:
  Export(const std::string& archivePath, const std::string& folder,
         Listener<ExportOutcome>& listener)
      : archivePath_(archivePath), folder_(folder), listener_(listener) {}

  // An outcome of event about the archive, its other fields to be filled.
  ExportOutcome outcome(Event event, Severity severity = Severity::Error) const {
    ExportOutcome o;
    o.event = event;
    o.severity = severity;
    o.subject = archivePath_;
    o.folder = folder_;
    return o;
  }
  // The first error fails the command: its code is the report's.
  void tell(const ExportOutcome& o) {
    listener_.heard(o);
    report_.status = listener_.first();
  }
  // An error of event whose status has code; journal and why where it
  // names them.
  void refuse(Event event, Status::Code code, const std::string& journal = "",
              const std::string& why = "") {
    ExportOutcome o = outcome(event);
    o.status = Status::Error(code, "");
    o.journal = journal;
    o.why = why;
    tell(o);
  }
  // The failure of a layer below, told as event.
  void fail(Event event, const Status& s) {
    ExportOutcome o = outcome(event);
    o.status = s;
    tell(o);
  }

  ExportReport& report() { return report_; }

 private:
  const std::string& archivePath_;
  const std::string& folder_;
  ErrorsKept<ExportOutcome> listener_;
  ExportReport report_;
};

// The entries of archive (length bytes long) whose fields differ from the
// originals v recorded, each with the fingerprints of its original's data
// and its own; a warning for each whose name no file can have.
Status changedEntries(Archive& archive, const JournalVerdict& v, int64_t length, Export& ex,
                      Exported* out) {
  for (const IndexEntry& e : archive.entries()) {
    auto original = v.originals.find(e.indexPos);
    if (original == v.originals.end() || original->second == e.fields()) continue;
    const std::string name(archive.nameOf(e));
    if (!unwritableNameWarning(name).empty()) {
      ExportOutcome o = ex.outcome(Event::UnwritableName, Severity::Warning);
      o.subject = name;
      ex.tell(o);
      ++ex.report().unwritable;
      continue;
    }
    // The original's data is still in the archive: runs only append.
    IndexEntry before = e;
    before.offset = original->second.offset;
    before.size = original->second.size;
    PatchedEntry p;
    p.name = name;
    p.originalSize = before.size;
    p.size = e.size;
    Status s = archive.fingerprintOf(before, length, &p.original);
    if (s.ok()) s = archive.fingerprintOf(e, length, &p.data);
    if (!s.ok()) return s;
    out->patched.push_back(std::move(p));
    out->shown.push_back(shownName(name, true));
    out->positions.insert(e.indexPos);
  }
  return Status::Ok();
}

// Writes the export into folder: the files first, the manifest last (a
// folder without one is no patch).
void writeExport(Archive& archive, const std::string& archivePath, const std::string& folder,
                 const Exported& exported, Listener<UnpackOutcome>& files, Export& ex) {
  const long failed =
      extractEntries(archive, inFolder(folder, kGameFiles.substr(0, kGameFiles.size() - 1)),
                     exported.positions, files)
          .counts.failed;
  if (failed > 0) {
    ex.report().notWritten = failed;
    ExportOutcome o = ex.outcome(Event::Incomplete);
    o.status = Status::IOError("");
    o.entries = static_cast<size_t>(failed);
    return ex.tell(o);
  }
  const std::vector<PatchedEntry>& patched = exported.patched;
  FileSystem& fs = archive.fileSystem();
  Status s = writeNewFile(fs, inFolder(folder, kReadmeName),
                          patchReadme(baseName(archivePath), exported.shown));
  if (s.ok()) s = writeNewFile(fs, inFolder(folder, kManifestName), encodeManifest(patched));
  if (!s.ok()) return ex.fail(Event::NotCompleted, s);
  ex.report().exported = patched.size();
  ExportOutcome o = ex.outcome(Event::Exported, Severity::Note);
  o.entries = patched.size();
  ex.tell(o);
}

// Tells the refusal of an export that stepFor refuses for reason.
void refuseExport(Export& ex, JournalStep::Reason reason, const JournalVerdict& v,
                  const std::string& journalPath) {
  using Code = Status::Code;
  switch (reason) {
    case JournalStep::Reason::NoJournal:
      return ex.refuse(Event::NoJournal, Code::NotFound, journalPath);
    case JournalStep::Reason::CutShort:
      return ex.refuse(Event::CutShort, Code::Unfinished, journalPath, v.why);
    case JournalStep::Reason::OriginalAgain:
      return ex.refuse(Event::OriginalAgain, Code::NothingToDo, journalPath, v.why);
    case JournalStep::Reason::Damaged:
      return ex.refuse(Event::NotDescribed, Code::Corrupt, journalPath, v.why);
    case JournalStep::Reason::Unreadable:
      return ex.refuse(Event::NotDescribed, Code::IOError, journalPath, v.why);
    default:  // stale
      return ex.refuse(Event::NotDescribed, Code::Stale, journalPath, v.why);
  }
}

// Each original a patch names must be the one a clean copy of the game
// holds: true where the data of every original is what the journal kept.
// Where it is not, or cannot be read, that is told.
bool originalsAsKept(JournalView& journal, Export& ex) {
  std::vector<std::string> changed;
  Status s = journal.checkOriginals(&changed);
  if (!s.ok()) {
    ex.fail(Event::FailedNothingExported, s);
    return false;
  }
  if (changed.empty()) return true;
  ExportOutcome o = ex.outcome(Event::OriginalsChanged);
  o.status = Status::Error(Status::Code::Stale, "");
  o.journal = journal.journalPath();
  o.entries = changed.size();
  o.name = changed.front();
  ex.tell(o);
  return false;
}

}  // namespace

Status checkExportFolder(const std::string& folder, FileSystem& fs) {
  if (folder.empty()) {
    return Status::Error(Status::Code::Usage, "--export needs a folder to write the patch into");
  }
  bool usable = false;
  std::string why;
  Status s = fs.isNewOrEmptyFolder(folder, &usable, &why);
  if (!s.ok()) return s;
  if (!usable) {
    return Status::Error(Status::Code::Usage,
                         why + ": --export writes into a new or empty folder only");
  }
  return Status::Ok();
}

std::string patchReadme(const std::string& archiveName, const std::vector<std::string>& names) {
  const std::string n = std::to_string(names.size());
  std::string text = "This patch changes " + n + (names.size() == 1 ? " entry" : " entries") +
                     " of " + archiveName + ":\n\n";
  for (const std::string& name : names) text += "  " + name + "\n";
  text +=
      "\nTo apply it:\n"
      "1. Copy everything in this folder (gameFiles and " +
      std::string(kManifestName) + ") into the game's folder, where " + archiveName +
      " is.\n"
      "2. Run repack there (on Windows, double-click repack.exe).\n\n"
      "repack first checks that each entry of your copy of the game is the version this patch "
      "was made for. An entry your copy holds in another version (another release of the game) "
      "is left as it is, and repack names it; the others are applied. repack --undo takes the "
      "patch back, and repack --restore gives back the original archive.\n";
  std::string crlf;
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return crlf;
}

ExportReport exportPatch(const std::string& archivePath, const std::string& folder,
                         Listener<UnpackOutcome>& files, Listener<ExportOutcome>& listener,
                         FileSystem& fs) {
  Export ex(archivePath, folder, listener);
  Archive archive(fs);
  Status s = archive.open(archivePath, File::Access::Read);
  if (s.ok()) s = archive.loadIndex();
  if (!s.ok()) {
    ex.fail(Event::Failed, s);
    return ex.report();
  }
  JournalView journal(archive);
  s = journal.open();
  if (!s.ok()) {
    ex.fail(Event::FailedNothingExported, s);
    return ex.report();
  }
  const JournalStep step = stepFor(JournalCommand::Export, journal.verdict(), {});
  if (step.action != JournalStep::Action::Proceed) {
    refuseExport(ex, step.reason, journal.verdict(), journal.journalPath());
    return ex.report();
  }
  int64_t length = 0;
  s = archive.length(&length);
  if (!s.ok()) {
    ex.fail(Event::FailedNothingExported, s);
    return ex.report();
  }
  if (!originalsAsKept(journal, ex)) return ex.report();
  Exported exported;
  s = changedEntries(archive, journal.verdict(), length, ex, &exported);
  if (!s.ok()) {
    ex.fail(Event::FailedNothingExported, s);
    return ex.report();
  }
  if (exported.patched.empty()) {
    ex.refuse(Event::NothingDiffers, Status::Code::NothingToDo, journal.journalPath());
    return ex.report();
  }
  writeExport(archive, archivePath, folder, exported, files, ex);
  return ex.report();
}
