/*
 * Settles, before a command starts, which archive it works on, which folder it works in and where
 * its output goes. Paths are taken apart and joined as text, while questions about the disk go
 * through the FileSystem passed in. The two place functions reset their result, fill it step by
 * step and return early once a case is decided; a failed lookup ends them with its status, whereas
 * a missing archive is an Ok status with a filled lookedIn. Nothing here changes the working
 * folder: the caller does that from the folder returned, which is why paths that must outlive the
 * change are made full.
 */
#include "archive/work_place.h"

#include <cctype>
#include <string_view>

#include "archive/default_archive.h"
#include "archive/file.h"
#include "archive/names.h"
#include "archive/paths.h"
#include "archive/process.h"

namespace {

#ifdef _WIN32
constexpr char kSeparator = '\\';
bool isSeparator(char c) { return c == '/' || c == '\\'; }
#else
constexpr char kSeparator = '/';
bool isSeparator(char c) { return c == '/'; }
#endif

// Without its last character the name can equal a path's last component, which holds no separator,
// and can be joined by pathIn.
const std::string kGameFilesFolder(kGameFiles.substr(0, kGameFiles.size() - 1));

// path without the separators it ends in (a root stays).
std::string withoutEndSeparators(std::string path) {
  while (path.size() > 1 && isSeparator(path.back())) path.pop_back();
  return path;
}

// A path that ends in a separator gives "", so callers strip those first.
std::string lastComponent(const std::string& path) {
  size_t at = path.size();
  while (at > 0 && !isSeparator(path[at - 1])) --at;
  return path.substr(at);
}

// Whether name is gameFiles, as this system compares names.
bool isGameFiles(const std::string& name) {
#ifdef _WIN32
  // Equal sizes keep the index below within both strings.
  if (name.size() != kGameFilesFolder.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    // The casts matter: tolower is undefined for negative values, which bytes above 0x7F are where
    // char is signed.
    if (std::tolower(static_cast<unsigned char>(name[i])) !=
        std::tolower(static_cast<unsigned char>(kGameFilesFolder[i]))) {
      return false;
    }
  }
  return true;
#else
  return name == kGameFilesFolder;
#endif
}

// Absence is an answer, not a failure: the status is Ok and *there is false. A name the system
// cannot express counts as absent too.
Status isThere(FileSystem& fs, const std::string& path, bool* there) {
  PathKind kind = PathKind::Absent;
  Status s = fs.lookUp(path, &kind);
  *there = s.ok() && kind != PathKind::Absent && kind != PathKind::Unnameable;
  return s;
}

Status isFolder(FileSystem& fs, const std::string& path, bool* folder) {
  *folder = false;
  bool there = false;
  // Absent returns here with an Ok status and *folder false, so walkKind is asked about existing
  // paths alone.
  if (Status s = isThere(fs, path, &there); !s.ok() || !there) return s;
  FileSystem::InWalk kind = FileSystem::InWalk::File;
  if (Status s = fs.walkKind(path, &kind); !s.ok()) return s;
  *folder = kind != FileSystem::InWalk::File;
  return Status::Ok();
}

// The folder whose gameFiles/ a dropped folder names: its parent where it
// is gameFiles/, itself where it holds one, "" otherwise.
Status folderToApply(FileSystem& fs, const std::string& dropped, std::string* work) {
  work->clear();
  std::string full;
  if (Status s = fullPathOf(withoutEndSeparators(dropped), &full); !s.ok()) return s;
  full = withoutEndSeparators(full);
  // Tested before looking inside, so a gameFiles/ that holds another gameFiles/ still stands for
  // itself.
  if (isGameFiles(lastComponent(full))) {
    *work = folderOfPath(full);
    return Status::Ok();
  }
  bool holds = false;
  if (Status s = isFolder(fs, pathIn(full, kGameFilesFolder), &holds); !s.ok()) return s;
  if (holds) *work = full;
  return Status::Ok();
}

}  // namespace

std::string folderOfPath(const std::string& path) {
  size_t at = path.size();
  while (at > 0 && !isSeparator(path[at - 1])) --at;
  if (at == 0) return "";
  // The root keeps its separator ("/", "C:\").
  size_t end = at;
  while (end > 1 && isSeparator(path[end - 2])) --end;
  // For "C:\a" end is 3 and "C:\" is returned; for "a/b//c" end goes from 5 to 4, and the cut
  // below gives "a/b".
  if (end == 1 || (end == 3 && path[1] == ':')) return path.substr(0, end);
  return path.substr(0, end - 1);
}

std::string pathIn(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (isSeparator(folder.back())) return folder + name;
  return folder + kSeparator + name;
}

std::string folderArgument(const std::string& argument, bool cmdQuoting) {
  // The size check leaves a lone quote as it is, rather than making it an empty argument.
  if (cmdQuoting && argument.size() > 1 && argument.back() == '"') {
    return argument.substr(0, argument.size() - 1);
  }
  return argument;
}

Status placeRun(const std::string* argument, bool applies, const Whereabouts& where,
                FileSystem& fs, WorkPlace* place) {
  *place = WorkPlace{};
  bool there = false;
  if (argument == nullptr) {
    if (Status s = isThere(fs, kDefaultArchive, &there); !s.ok()) return s;
    place->archive = kDefaultArchive;
    if (!there) place->lookedIn = {where.here};
    return Status::Ok();
  }
  place->archive = *argument;
  // A command that does not apply gameFiles/ keeps its argument as typed, with no lookup.
  if (!applies || argument->empty()) return Status::Ok();
  bool folder = false;
  if (Status s = isFolder(fs, *argument, &folder); !s.ok()) return s;
  if (folder) {
    std::string work;
    if (Status s = folderToApply(fs, *argument, &work); !s.ok()) return s;
    if (work.empty()) return Status::Ok();  // the archive's open says what it is
    place->folder = work;
    for (const std::string& in : {where.here, where.programFolder}) {
      // After a miss in the working folder, lookedIn starts with it, so a program standing in that
      // same folder is neither searched nor listed twice.
      if (in.empty() || (!place->lookedIn.empty() && place->lookedIn.front() == in)) continue;
      const std::string archive = pathIn(in, kDefaultArchive);
      if (Status s = isThere(fs, archive, &there); !s.ok()) return s;
      if (there) {
        place->archive = archive;
        // found() reads lookedIn, so an earlier miss must be forgotten once the archive turns up.
        place->lookedIn.clear();
        return Status::Ok();
      }
      place->lookedIn.push_back(in);
    }
    return Status::Ok();
  }
  // An archive in another folder: the gameFiles/ beside it, where the
  // working folder has none (with one, it is the one, as it always was).
  if (folderOfPath(*argument).empty()) return Status::Ok();
  // Anything of that name in the working folder ends the search here, with an Ok status and the
  // archive as typed.
  if (Status s = isThere(fs, kGameFilesFolder, &there); !s.ok() || there) return s;
  std::string full;
  if (Status s = fullPathOf(*argument, &full); !s.ok()) return s;
  const std::string beside = folderOfPath(full);
  if (beside.empty() || beside == where.here) return Status::Ok();
  bool holds = false;
  if (Status s = isFolder(fs, pathIn(beside, kGameFilesFolder), &holds); !s.ok()) return s;
  if (holds) {
    // The full path is needed because the caller moves to place->folder before opening the
    // archive, where a relative argument would point elsewhere.
    place->archive = full;
    place->folder = beside;
  }
  return Status::Ok();
}

Status placeUnpack(const std::string* archive, const Whereabouts& where, FileSystem& fs,
                   WorkPlace* place, std::string* extractTo) {
  *place = WorkPlace{};
  *extractTo = "extracted";
  if (archive == nullptr) {
    bool there = false;
    if (Status s = isThere(fs, kDefaultArchive, &there); !s.ok()) return s;
    place->archive = kDefaultArchive;
    if (!there) place->lookedIn = {where.here};
    return Status::Ok();
  }
  place->archive = *archive;
  if (archive->empty() || folderOfPath(*archive).empty()) return Status::Ok();
  std::string full;
  if (Status s = fullPathOf(*archive, &full); !s.ok()) return s;
  const std::string beside = folderOfPath(full);
  // With "/home/u" as the working folder, "games/x.bin" extracts to "/home/u/games/extracted".
  if (!beside.empty() && beside != where.here) *extractTo = pathIn(beside, "extracted");
  return Status::Ok();
}

// The path is full so that it still names the same file after the working folder changes.
Status logBeside(const std::string& archive, const std::string& program, std::string* path) {
  std::string full;
  if (Status s = fullPathOf(archive, &full); !s.ok()) return s;
  *path = pathIn(folderOfPath(full), program + ".log");
  return Status::Ok();
}

Status writeLog(FileSystem& fs, const std::string& path, const std::string& text) {
  File file;
  Status s = file.create(fs, path);
  if (s.code() == Status::Code::AlreadyExists) {
    s = file.openForUpdate(fs, path);
    // Cutting the old log to nothing first keeps its tail from showing after a shorter text.
    if (s.ok()) s = file.truncate(0);
  }
  if (s.ok()) s = file.writeAt(0, text.data(), text.size());
  file.close();
  return s;
}
