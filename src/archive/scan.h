// The scan of gameFiles/ for the files that replace an index's entries:
// the one rule for whether repack would replace an entry, and a scan that
// gives its answer for every entry of a run from one listing of each folder
// that names pass through.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "archive/file_stamp.h"
#include "archive/file_system.h"
#include "archive/folder_listing.h"
#include "archive/names.h"
#include "archive/paths.h"
#include "archive/status.h"
#include "archive/threads.h"

// An entry's name as an index gives it, for ReplacementScan::absent.
struct IndexName {
  std::string_view name;
  size_t dirLength;  // its first dirLength bytes are its directory record's
  uint32_t dirRecord;
};

// The one rule for whether repack would replace the entry called name
// (dirName + fileName), shared by repack and unpack --list: builds its path
// under gameFiles/ into *sourcePath and looks it up there into *found. A
// lookup that fails (no right to search a folder, a loop of links) is a
// failure; so is a name no file can have, with *found Unnameable, whose
// failure says why. On Windows a UTF-8 name with nothing at its path is
// looked up at the name repack 1.1 read it as, in the code page
// (codePageSpelling): found there, *sourcePath is that path. Every lookup
// goes through fs. gameFiles is the folder looked in, with its separator:
// gameFiles/ in the working folder, or a mod's mods/NAME/gameFiles/.
Status findReplacement(FileSystem& fs, std::string_view name, std::string* sourcePath,
                       PathKind* found, std::string_view gameFiles = kGameFiles);

// findReplacement for every entry of a run, at the cost of what gameFiles/
// holds rather than of what the index holds: each folder that names pass
// through is listed once, when a name first needs it, and most names are
// decided from the listings with no call of their own (all of them, where
// gameFiles/ is missing). A name the listings cannot decide with certainty
// is looked up as findReplacement does; every answer is the one it gives.
class ReplacementScan {
 public:
  // Lists and looks up through fs, in the folder gameFiles (with its
  // separator).
  explicit ReplacementScan(FileSystem& fs, std::string gameFiles = std::string(kGameFiles))
      : fs_(fs), gameFiles_(std::move(gameFiles)) {}
  ReplacementScan(const ReplacementScan&) = delete;
  ReplacementScan& operator=(const ReplacementScan&) = delete;
  ~ReplacementScan() { awaitTree(); }

  // findReplacement's answer for name: from the listings where they tell
  // it with certainty, else from a lookup as findReplacement makes it.
  Status find(std::string_view name, std::string* sourcePath, PathKind* found);
  // Whether find would answer Absent from the listings alone: a scan over
  // thousands of entries skips those at no more cost than this.
  bool absent(std::string_view name);
  // The same for an entry of an index: its name's first dirLength bytes are
  // those of the entry before it where dirRecord is the same. Where that
  // part names a folder that is not there, the entries after it are told
  // so by their leaf alone.
  bool absent(std::string_view name, size_t dirLength, uint32_t dirRecord) {
    return listedAnswer(name, dirLength, dirRecord) == PathKind::Absent;
  }
  // What the listings alone tell of such an entry: Absent as absent
  // answers, Present where find would answer Found from them, at
  // kGameFiles + name, else Unknown.
  PathKind listedAnswer(std::string_view name, size_t dirLength, uint32_t dirRecord);
  // After listTree, for an index too large for one thread to go through
  // quickly: (*out)[i] is set for the i-th of count names (nameAt(i), an
  // IndexName) where absent answers true, and left clear where it does not
  // or where a folder would have to be listed to tell (absent tells those,
  // asked in order as before); parts of the index on threads of their own.
  // False, and *out untouched, where the tree was not listed or the index
  // is too small for threads to pay.
  template <typename NameAt>
  bool markAbsent(size_t count, const NameAt& nameAt, std::vector<uint8_t>* out);
  // Every file below gameFiles/, as listFiles gives them (*isFolder as it
  // does), from the scan's own listings (a folder no name passed through is
  // listed now); false where a listing cannot give its names (a folder
  // that may not be read, a Windows name that is no text), and then
  // listFiles must walk the tree.
  bool files(std::vector<std::string>* out, bool* isFolder);
  // Lists every folder below gameFiles/ now, several at a time, where a run
  // will want them all (files above): what find and files answer after it
  // is what they answer without it. A listing waits on the file system
  // (under Wine on a round trip to its server for each call), and waits
  // overlap. With stamps, the listings take the stamps of the files in
  // them, for listedStamp.
  void listTree(bool stamps);
  // listTree on a thread of its own, started now, so that the listings are
  // made while the caller does other work (a run loads its index and reads
  // its journal meanwhile); every other call waits for it to end first.
  // Where no thread can be had, the tree is listed before this returns.
  void listTreeAhead(bool stamps);
  // Waits for the tree that listTreeAhead lists, where it is still being
  // listed.
  void awaitTree() {
    if (ahead_.joinable()) ahead_.join();
  }
  // Where the last find answered Found from a listing that took stamps
  // (on Windows every one, on Linux those of listTree(true)), the file's
  // stamp as listed; else nullptr.
  const FileStamp* listedStamp() const { return listedStamp_; }
  FileSystem& fileSystem() const { return fs_; }
  // The folder the scan looks in, with its separator.
  const std::string& gameFiles() const { return gameFiles_; }

 private:
  struct ListedFolder {
    bool listed = false;  // false: its listing failed, and lookups decide
    bool exists = false;
    FolderListing listing;
  };
  // Where a run over names stands: the folder of the name before, and
  // what absent learnt of it. Each run over part of an index has its own.
  struct Cursor {
    std::string lastName;
    bool lastValid = false;
    const ListedFolder* last = nullptr;
    // The directory record whose folder absent last found not there, where
    // the entry split there; none yet.
    uint32_t absentRecord = 0;
    bool absentRecordValid = false;
  };
  // What the listings tell of name, Unknown where a lookup must. With mayList
  // false nothing is listed or noted (any thread may ask at once, while
  // none lists): a folder not listed yet is Unknown.
  PathKind listed(Cursor& cursor, std::string_view name, bool mayList);
  PathKind listedAnswer(Cursor& cursor, std::string_view name, size_t dirLength, uint32_t dirRecord,
                        bool mayList);
  // The folder under gameFiles/ called dir: "" or a path that ends in a
  // separator.
  const ListedFolder& folder(std::string_view dir);
  // The same where the listings made tell it without another: the folder's
  // own, or one that is not there by its parent's; else nullptr.
  const ListedFolder* listedFolder(std::string_view dir) const;
  // Whether the folder dir, whose last component starts at start, is not
  // there by its parent's listing alone.
  static bool notThereBy(const ListedFolder& parent, std::string_view dir, size_t start);
  // The listing of that folder, made now (any thread may make one).
  ListedFolder listedAt(std::string_view dir, bool stamps) const;

  FileSystem& fs_;
  const std::string gameFiles_;
  std::thread ahead_;  // listTreeAhead's, until it is waited for
  void listTreeNow(bool stamps);
  bool treeListed_ = false;  // by listTreeNow

  struct DirHash {
    using is_transparent = void;
    size_t operator()(std::string_view dir) const { return std::hash<std::string_view>{}(dir); }
  };
  // Every folder asked about, listed or known not to be there (a node
  // each: a cursor's last points into it).
  std::unordered_map<std::string, ListedFolder, DirHash, std::equal_to<>> folders_;
  Cursor cursor_;  // of find and absent
  const FileStamp* listedStamp_ = nullptr;
};

template <typename NameAt>
bool ReplacementScan::markAbsent(size_t count, const NameAt& nameAt, std::vector<uint8_t>* out) {
  // A thread costs about what a thousand names do: each takes 2,500 at
  // least, up to eight threads.
  constexpr size_t kNamesPerPart = 2500;
  awaitTree();
  const size_t cores = std::thread::hardware_concurrency();
  const size_t parts = std::min({size_t{8}, cores, count / kNamesPerPart});
  if (!treeListed_ || parts < 2) return false;
  out->assign(count, 0);
  forEachOnThreads(parts, parts - 1, [&](size_t part) {
    Cursor cursor;  // each part has its own
    const size_t end = count * (part + 1) / parts;
    for (size_t i = count * part / parts; i < end; ++i) {
      const IndexName entry = nameAt(i);
      (*out)[i] = listedAnswer(cursor, entry.name, entry.dirLength, entry.dirRecord, false) ==
                  PathKind::Absent;
    }
  });
  return true;
}
