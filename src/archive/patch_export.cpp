#include "archive/patch_export.h"

#include <map>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "archive/archive.h"
#include "archive/default_archive.h"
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

// What an export writes: every record whose fields are no longer the
// original's, in index order.
struct Exported {
  Manifest manifest;
  std::vector<std::string> names;            // the records' names, as UTF-8 text
  std::map<int64_t, std::string> paths;      // data files to write, below gameFiles/, by position
};

// Where the batch files that take a patch back on Windows go, and what
// they run.
const std::pair<std::string_view, std::string_view> kBatchFiles[] = {
    {"repack-apply.bat", ""},
    {"repack-undo.bat", "--undo "},
    {"repack-restore.bat", "--restore "},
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

// The name as the README shows it: its text where that is UTF-8, else its
// data file's portable name.
std::string readmeName(const std::string& name, const std::string& portable) {
  const std::string text = nameAsText(name);
  return isUtf8Text(text) ? escapeName(text, true) : portable;
}

// The data file of a record at rel below gameFiles/ (its portable name),
// told apart from every other file of the patch as Windows compares names
// (foldedCase): a record of one name (or one spelling) with other data
// goes into a folder %2 (then %3, ...), which no portable name has. Files
// by their folded path: the manifest's line that wrote each.
std::string dataFileOf(const std::string& rel, const PatchedEntry& p,
                       std::unordered_map<std::string, const PatchedEntry*>* files, bool* fresh) {
  std::string candidate = rel;
  for (int n = 2;; ++n) {
    auto [it, added] = files->try_emplace(foldedCase(candidate), &p);
    if (added) {
      *fresh = true;
      return candidate;
    }
    const PatchedEntry& there = *it->second;
    if (there.size == p.size && there.data == p.data && there.file == "gameFiles/" + candidate) {
      *fresh = false;  // the same data: one file feeds both
      return candidate;
    }
    candidate = "%" + std::to_string(n) + "/" + rel;
  }
}

// The records of archive (length bytes long) whose fields differ from the
// originals v recorded, each with the fingerprints of its original's data
// and its own, and its data file; a warning for each whose name is unsafe.
Status changedEntries(Archive& archive, const JournalVerdict& v, int64_t length, Export& ex,
                      Exported* out) {
  const std::vector<IndexEntry>& entries = archive.entries();
  std::unordered_map<std::string_view, int> records;  // of each name
  for (const IndexEntry& e : entries) ++records[archive.nameOf(e)];
  std::unordered_map<std::string_view, int> seen;
  std::unordered_map<std::string, const PatchedEntry*> files;
  out->manifest.entries.reserve(entries.size());  // files points into it
  const CodePage* codePage = namesCodePage();
  for (const IndexEntry& e : entries) {
    const std::string_view nameView = archive.nameOf(e);
    const int occurrence = ++seen[nameView];
    auto original = v.originals.find(e.indexPos);
    if (original == v.originals.end() || original->second == e.fields()) continue;
    const std::string name(nameView);
    if (!isSafeName(name)) {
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
    PatchedEntry& p = out->manifest.entries.emplace_back();
    p.name = name;
    p.occurrence = records[nameView] > 1 ? occurrence : 0;
    p.originalSize = before.size;
    p.size = e.size;
    Status s = archive.fingerprintOf(before, length, &p.original);
    if (s.ok()) s = archive.fingerprintOf(e, length, &p.data);
    if (!s.ok()) return s;
    std::string rel = portableName(name, codePage);
    if (rel.empty()) rel = "%00";  // a name of separators alone
    bool fresh = false;
    rel = dataFileOf(rel, p, &files, &fresh);
    p.file = "gameFiles/" + rel;
    if (fresh) out->paths.emplace(e.indexPos, rel);
    if (occurrence == 1) out->names.push_back(readmeName(name, rel));  // each name once
  }
  return Status::Ok();
}

// The archive the patch is made from, as it was before the journal's
// runs, and the code page its names were read in.
Status sourceOf(JournalView& journal, const JournalVerdict& v, const ExportOptions& options,
                PatchSource* source) {
  ArchivePlan before;
  before.writes = v.originals;
  Status s = journal.indexFingerprint(&before, &source->index);
  source->length = journal.journal().originalLength;
  const CodePage* codePage = namesCodePage();
  source->codePage = codePage != nullptr ? codePage->number() : 0;
  source->title = options.title;
  return s;
}

// The program's bytes, copied into the patch under its own file name.
Status copyProgram(FileSystem& fs, const std::string& program, const std::string& folder) {
  File from;
  Status s = from.openForUpdate(fs, program, File::Access::Read);
  std::string bytes;
  if (s.ok()) s = from.readAll(&bytes);
  if (s.ok()) s = writeNewFile(fs, inFolder(folder, baseName(program)), bytes);
  return s;
}

// Writes the export into folder: the files first, the manifest last (a
// folder without one is no patch).
void writeExport(Archive& archive, const std::string& archivePath, const std::string& folder,
                 const ExportOptions& options, const Exported& exported,
                 Listener<UnpackOutcome>& files, Export& ex) {
  const long failed =
      extractEntries(archive, inFolder(folder, kGameFiles.substr(0, kGameFiles.size() - 1)),
                     exported.paths, files)
          .counts.failed;
  if (failed > 0) {
    ex.report().notWritten = failed;
    ExportOutcome o = ex.outcome(Event::Incomplete);
    o.status = Status::IOError("");
    o.entries = static_cast<size_t>(failed);
    return ex.tell(o);
  }
  const Manifest& manifest = exported.manifest;
  FileSystem& fs = archive.fileSystem();
  const ReadmeFacts facts{.archiveName = baseName(archivePath),
                          .length = manifest.source.length,
                          .title = options.title,
                          .program = options.program.empty() ? "" : baseName(options.program),
                          .names = exported.names};
  Status s;
  if (!options.program.empty()) s = copyProgram(fs, options.program, folder);
  for (const auto& [name, option] : kBatchFiles) {
    if (!s.ok()) break;
    s = writeNewFile(fs, inFolder(folder, name),
                     "@echo off\r\ncd /d \"%~dp0\"\r\nrepack.exe " + std::string(option) +
                         "\"" + facts.archiveName + "\"\r\npause\r\n");
  }
  if (s.ok()) s = writeNewFile(fs, inFolder(folder, kReadmeName), patchReadme(facts));
  if (s.ok()) s = writeNewFile(fs, inFolder(folder, kManifestName), encodeManifest(manifest));
  if (!s.ok()) return ex.fail(Event::NotCompleted, s);
  ex.report().exported = manifest.entries.size();
  ExportOutcome o = ex.outcome(Event::Exported, Severity::Note);
  o.entries = manifest.entries.size();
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

std::string patchReadme(const ReadmeFacts& f) {
  const std::string& archive = f.archiveName;
  const std::string n = std::to_string(f.names.size());
  const std::string version =
      (f.title.empty() ? "" : escapeName(f.title, false) + ": ") + "the version of the game whose " +
      archive + " was " + std::to_string(f.length) + " bytes long before it was patched";
  const std::string program =
      f.program.empty()
          ? "repack.exe does not come with this patch: get it from repack's release for Windows "
            "and put it in the game's folder too"
          : f.program + " comes with this patch";
  // A double-click on repack.exe patches the archive of the default name
  // only; the batch file names the archive.
  const std::string doubleClick =
      archive == kDefaultArchive
          ? "Double-click repack.exe there, or repack-apply.bat (" + program + ")"
          : "Double-click repack-apply.bat there: it runs repack.exe on " + archive + " (" +
                program + ")";
  std::string text =
      "A patch for " + archive + ", made for " + version +
      ".\n\n"
      "To apply it on Windows:\n"
      "1. Copy everything in this folder into the game's folder, where " + archive +
      " is.\n"
      "2. " + doubleClick +
      ".\n\n"
      "To apply it on Linux:\n"
      "1. Copy everything in this folder into the game's folder, where " + archive +
      " is.\n"
      "2. In a terminal in that folder, run: repack " + archive +
      "\n   (repack for Linux comes from repack's release, or is built from its source.)\n\n"
      "repack checks each entry of your copy of the game against the version this patch was "
      "made for. An entry your copy holds in another version (another release of the game) is "
      "left as it is and named, an entry your version does not have is named, and the others "
      "are applied; repack --force applies the other versions all the same. A file of the patch "
      "that was damaged on its way to you is named and not applied: get the patch again.\n\n"
      "To take it back:\n"
      "- repack --undo " + archive + " takes back the last run (the patch, if you ran nothing "
      "since); on Windows, double-click repack-undo.bat.\n"
      "- repack --restore " + archive + " takes back every run of repack on " + archive +
      ", this patch and any before it; on Windows, double-click repack-restore.bat.\n\n"
      "This patch changes " + n + (f.names.size() == 1 ? " entry" : " entries") + " of " +
      archive + ":\n";
  for (const std::string& name : f.names) text += "  " + name + "\n";
  std::string crlf;
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return crlf;
}

ExportReport exportPatch(const std::string& archivePath, const std::string& folder,
                         const ExportOptions& options, Listener<UnpackOutcome>& files,
                         Listener<ExportOutcome>& listener, FileSystem& fs) {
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
  if (exported.manifest.entries.empty()) {
    ex.refuse(Event::NothingDiffers, Status::Code::NothingToDo, journal.journalPath());
    return ex.report();
  }
  s = sourceOf(journal, journal.verdict(), options, &exported.manifest.source);
  if (!s.ok()) {
    ex.fail(Event::FailedNothingExported, s);
    return ex.report();
  }
  writeExport(archive, archivePath, folder, options, exported, files, ex);
  return ex.report();
}
