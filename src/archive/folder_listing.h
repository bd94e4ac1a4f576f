// The names in one folder as a single listing gave them: for most names it
// tells what lookUp would find in the folder without a call of its own,
// and where it cannot be certain it says so. The scan of gameFiles/ keeps
// one for each folder that entries' names pass through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "archive/file_stamp.h"
#include "archive/paths.h"
#include "archive/status.h"

class FileSystem;

class FolderListing {
 public:
  // Lists the folder at path through fs, through links to it. *exists is false, with
  // an ok status, where nothing or no folder is at path, so that lookUp
  // finds nothing below it. A folder that cannot be read or searched is a
  // failure, and then lookups decide every name in it. With stamps, every
  // plain file's stamp is taken too, where the listing does not give it
  // (Linux: a call for each, relative to the folder).
  Status list(FileSystem& fs, const std::string& path, bool* exists, bool stamps = false);

  // What lookUp would find at the folder's path plus one component, a
  // name as the archive's index spells it: Absent, Present (a file or a
  // folder, no link), or Unknown where only lookUp can tell (a link, or a
  // name the listing cannot compare).
  PathKind answer(std::string_view component) const;

  // Whether a listing can compare component with its names at all
  // (NameRules::isPlain of this system): not where the system reads it as
  // something else. Such a name is looked up, and so is the path it ends.
  static bool comparable(std::string_view component);

  // What a listed name is: a file, a folder, or anything else (a link, a
  // name whose type the file system did not give).
  enum class Kind : uint8_t { File, Folder, Other };

  // Every name in the folder with its kind, as the file system spells them
  // (on Windows as UTF-8 text); false where one cannot be spelled so.
  bool entries(std::vector<std::pair<std::string, Kind>>* out) const;

  // The stamp of a plain file the listing answers Present for, where the
  // listing took stamps (on Windows always, with its index but no volume,
  // as stampOfHandle gives it; on Linux where list was asked for them);
  // nullptr anywhere else.
  const FileStamp* stampOf(std::string_view component) const;

 private:
  friend class SystemFileSystem;  // lists a folder by the system's calls

  // list, by the system's calls (each platform's file).
  Status listBySystem(const std::string& path, bool* exists, bool stamps);

  struct Listed {
    std::string spelling;  // empty for a link, or where two names compare alike
    Kind kind = Kind::Other;
    bool stamped = false;
    FileStamp stamp;
  };
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };

  // The answer for a name that compares as key.
  PathKind answerFor(std::string_view key, std::string_view component) const;
  // The listed name that compares as key and is spelled as component, or
  // nullptr.
  const Listed* find(std::string_view key, std::string_view component) const;

  // A name's cheap hash, for keyBits_.
  static uint64_t keyHash(std::string_view key);
  // Sets keyBits_, once names_ is whole.
  void noteKeys();
  // Whether key may be in names_: false where its bit in keyBits_ is clear.
  bool mayHold(std::string_view key) const;

  // Every name by its case key (NameRules::caseKey), with its spelling as
  // listed where it is a plain file or folder.
  std::unordered_map<std::string, Listed, NameHash, std::equal_to<>> names_;
  // A bit for each name's cheap hash, about eight bits a name: most names
  // of an index are in no folder's listing, and a clear bit says so
  // without hashing the name in full and looking it up (a scan asks it of
  // every entry).
  std::vector<uint64_t> keyBits_;
  // Whether a name that is not in names_ is certainly not there: false on
  // a file system whose names may match in ways the listing cannot tell
  // (case folded on Linux; names beyond ASCII on Windows).
  bool certain_ = true;
  // The longest name the file system takes (POSIX systems).
  size_t nameMax_ = 255;
#ifdef _WIN32
  // Every name as listed, as UTF-8 text, with its kind; false where one
  // cannot be written as text (a lone surrogate).
  std::vector<std::pair<std::string, Kind>> all_;
  bool allSpelled_ = true;
#endif
};
