#include "archive/patch_export.h"

#include <map>
#include <set>
#include <vector>

#include "archive/archive.h"
#include "archive/extraction.h"
#include "archive/names.h"
#include "archive/paths.h"
#include "archive/patch_manifest.h"
#include "archive/transaction.h"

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

// The entries of archive (length bytes long) whose fields differ from the
// originals v recorded, each with the fingerprints of its original's data
// and its own; a warning for each whose name no file can have.
Status changedEntries(Archive& archive, const JournalVerdict& v, int64_t length, Console& console,
                      Exported* out) {
  for (const IndexEntry& e : archive.entries()) {
    auto original = v.originals.find(e.indexPos);
    if (original == v.originals.end() || original->second == e.fields()) continue;
    const std::string name(archive.nameOf(e));
    if (const std::string warning = unwritableNameWarning(name); !warning.empty()) {
      console.warning(warning);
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
                 const Exported& exported, Console& console) {
  const long failed =
      extractEntries(archive, inFolder(folder, kGameFiles.substr(0, kGameFiles.size() - 1)),
                     exported.positions, console, "");
  if (failed > 0) {
    return console.error(folder + ": the patch is incomplete (" + std::to_string(failed) +
                         (failed == 1 ? " entry" : " entries") +
                         " could not be written), and no manifest was written");
  }
  const std::vector<PatchedEntry>& patched = exported.patched;
  FileSystem& fs = archive.fileSystem();
  Status s = writeNewFile(fs, inFolder(folder, kReadmeName),
                          patchReadme(baseName(archivePath), exported.shown));
  if (s.ok()) s = writeNewFile(fs, inFolder(folder, kManifestName), encodeManifest(patched));
  if (!s.ok()) return console.error(s.message() + "; the patch in " + folder + " is incomplete");
  console.note("repack: exported " + std::to_string(patched.size()) +
               (patched.size() == 1 ? " entry" : " entries") + " into " + folder + " (" +
               std::string(kManifestName) + " lists " + (patched.size() == 1 ? "it" : "them") +
               ")");
}

}  // namespace

Status checkExportFolder(const std::string& folder, FileSystem& fs) {
  if (folder.empty()) return Status::IOError("--export needs a folder to write the patch into");
  bool usable = false;
  std::string why;
  Status s = fs.isNewOrEmptyFolder(folder, &usable, &why);
  if (!s.ok()) return s;
  if (!usable) {
    return Status::IOError(why + ": --export writes into a new or empty folder only");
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

void exportPatch(const std::string& archivePath, const std::string& folder, Console& console,
                 FileSystem& fs) {
  const std::string nothing = "; nothing was exported";
  Archive archive(fs);
  Status s = archive.open(archivePath, File::Access::Read);
  if (s.ok()) s = archive.loadIndex();
  if (!s.ok()) return console.error(s.message());
  Transaction tx(archive);
  s = tx.open();
  if (!s.ok()) return console.error(s.message() + nothing);
  const JournalVerdict& v = tx.verdict();
  switch (v.state) {
    case JournalVerdict::State::None:
      return console.error(archivePath + ": there is no journal (" + tx.journalPath() +
                           ") to tell what your runs changed" + nothing);
    case JournalVerdict::State::Unfinished:
      return console.error(archivePath + ": " + v.why +
                           "; run repack to finish it, then export again" + nothing);
    case JournalVerdict::State::Original:
      return console.error(archivePath + ": " + v.why + ", so no entry differs from it" + nothing);
    case JournalVerdict::State::Stale:
    case JournalVerdict::State::Damaged:
    case JournalVerdict::State::Unreadable:
      return console.error(tx.journalPath() + " does not describe " + archivePath + " (" + v.why +
                           "): it cannot tell what your runs changed" + nothing);
    case JournalVerdict::State::Sound:
      break;
  }
  int64_t length = 0;
  s = archive.length(&length);
  if (!s.ok()) return console.error(s.message() + nothing);
  // Each original a patch names must be the one a clean copy of the game
  // holds.
  std::vector<std::string> changed;
  s = tx.checkOriginals(&changed);
  if (!s.ok()) return console.error(s.message() + nothing);
  if (!changed.empty()) {
    return console.error(tx.journalPath() + ": the originals of " + std::to_string(changed.size()) +
                         (changed.size() == 1 ? " entry are" : " entries are") +
                         " no longer what the journal kept (" + changed.front() +
                         (changed.size() > 1 ? "; and others" : "") +
                         "): a patch made from them would fit no player's copy" + nothing);
  }

  Exported exported;
  s = changedEntries(archive, v, length, console, &exported);
  if (!s.ok()) return console.error(s.message() + nothing);
  if (exported.patched.empty()) {
    return console.error(archivePath + ": no entry differs from its original" + nothing);
  }
  writeExport(archive, archivePath, folder, exported, console);
}
