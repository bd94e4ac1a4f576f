// Names from the index, as they reach the file system and the console.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "archive/file.h"
#include "archive/status.h"
#include "archive/threads.h"

// Whether dirName + fileName may be looked up under gameFiles/: it holds no
// NUL byte and no ".." component when split at '/' or '\'. Every other byte
// reaches the file system unchanged.
bool isSafeName(std::string_view name);

// Where replacement files are looked up, relative to the working directory.
inline constexpr std::string_view kGameFiles = "gameFiles/";

// An entry's name as an index gives it, for ReplacementScan::absent.
struct IndexName {
  std::string_view name;
  size_t dirLength;  // its first dirLength bytes are its directory record's
  uint32_t dirRecord;
};

// What a run of repack finds for one entry.
enum class Lookup {
  UnsafeName,    // isSafeName refuses the name: never looked up
  Absent,        // nothing at its path
  Found,         // something at its path, of any type: repack announces and tries it
  DanglingLink,  // a symbolic link at its path whose target is missing
  Unnameable,    // no file can have its path here (too long, or a name the system refuses)
  FoundUnderOldName,  // Found, at the code page's reading of a UTF-8 name (Windows)
};

// The one rule for whether repack would replace the entry called name
// (dirName + fileName), shared by repack and unpack --list: builds its path
// under gameFiles/ into *sourcePath and looks it up there into *found. A
// lookup that fails (no right to search a folder, a loop of links) is a
// failure; so is a name no file can have, with *found Unnameable, whose
// failure says why. On Windows a UTF-8 name with nothing at its path is
// looked up at the name repack 1.1 read it as, in the code page
// (codePageSpelling): found there, *sourcePath is that path.
Status findReplacement(std::string_view name, std::string* sourcePath, Lookup* found);

// findReplacement for every entry of a run, at the cost of what gameFiles/
// holds rather than of what the index holds: each folder that names pass
// through is listed once, when a name first needs it, and most names are
// decided from the listings with no call of their own (all of them, where
// gameFiles/ is missing). A name the listings cannot decide with certainty
// is looked up as findReplacement does; every answer is the one it gives.
class ReplacementScan {
 public:
  ReplacementScan() = default;
  ReplacementScan(const ReplacementScan&) = delete;
  ReplacementScan& operator=(const ReplacementScan&) = delete;
  ~ReplacementScan() { awaitTree(); }

  Status find(std::string_view name, std::string* sourcePath, Lookup* found);
  // Whether find would answer Absent from the listings alone: a scan over
  // thousands of entries skips those at no more cost than this.
  bool absent(std::string_view name);
  // The same for an entry of an index: its name's first dirLength bytes are
  // those of the entry before it where dirRecord is the same. Where that
  // part names a folder that is not there, the entries after it are told
  // so by their leaf alone.
  bool absent(std::string_view name, size_t dirLength, uint32_t dirRecord) {
    return listedAnswer(name, dirLength, dirRecord) == FolderListing::Answer::Absent;
  }
  // What the listings alone tell of such an entry: Absent as absent
  // answers, Present where find would answer Found from them, at
  // kGameFiles + name, else Ask.
  FolderListing::Answer listedAnswer(std::string_view name, size_t dirLength, uint32_t dirRecord);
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
  // What the listings tell of name, Ask where a lookup must. With mayList
  // false nothing is listed or noted (any thread may ask at once, while
  // none lists): a folder not listed yet is Ask.
  FolderListing::Answer listed(Cursor& cursor, std::string_view name, bool mayList);
  FolderListing::Answer listedAnswer(Cursor& cursor, std::string_view name, size_t dirLength,
                                     uint32_t dirRecord, bool mayList);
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
  static ListedFolder listedAt(std::string_view dir, bool stamps);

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
                  FolderListing::Answer::Absent;
    }
  });
  return true;
}

// A path under gameFiles/ (UTF-8 text, as listFiles and nameAsText give
// it) in the one spelling two names of one file share: folders one '/'
// apart, no "." components; on Windows '\\' as '/' and ASCII letters in
// one case, as the file system compares them.
std::string pathKey(std::string_view text);
// The same into *key, which keeps its memory from one name to the next.
void pathKeyInto(std::string_view text, std::string* key);
// Why two different names whose pathKey is the same name one file, in
// words.
std::string whyOneFile(std::string_view a, std::string_view b);
// The same, looser: case, '_', '-', ' ' and separators left out. Two names
// with one loose key that are not one file are most likely one misspelt.
std::string looseKey(std::string_view text);

// On Windows, why no file can have the name as the index spells it, where
// the system would take it for another: a component that is a device
// (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, CONIN$, CONOUT$, with
// any extension, in any case) or that ends in a dot or a space (which the
// system drops). "" where the name is fine, and everywhere else.
std::string nameWindowsRewrites(std::string_view name);
// The warning for an entry skipped for that reason.
std::string rewrittenNameWarning(const std::string& name, const std::string& why);

// The warning for a name that isSafeName refuses.
std::string unsafeNameWarning(const std::string& name);

// The warning for an entry that is written to a file by its name
// (extracted, exported) where no file below a folder may take that name:
// isSafeName refuses it, or nameWindowsRewrites names a reason. "" where
// one may.
std::string unwritableNameWarning(const std::string& name);

// The name with bytes below 0x20 and 0x7F written as \xHH, and with
// backslash too when escapeBackslash is set, so that the text can be read
// back one way only; every other byte stays as it is. Standard output shows
// names without escapeBackslash, so ordinary names (Windows-style ones
// included) print as they are; errors, warnings and listings with it.
std::string escapeName(const std::string& name, bool escapeBackslash);
// The name that escapeName(name, true) wrote: false where text is not such
// a spelling (a control byte, or a backslash not followed by xHH).
bool unescapeName(std::string_view text, std::string* name);

// A failure's message and what came of it for the file that messages show
// as shown, naming the file once: "message; outcome" where the message
// begins with it, else "message; namedOutcome" (which names it).
std::string withOutcome(const std::string& message, const std::string& shown,
                        const std::string& outcome, const std::string& namedOutcome);

// A name from the index (or a path built of one) as messages and listings
// show it: in the spelling of the file it names, escaped as escapeName does.
std::string shownName(const std::string& name, bool escapeBackslash);
// shownName appended to *out.
void appendShownName(const std::string& name, bool escapeBackslash, std::string* out);
// pathKey of a name from the index (or a path built of one) as text.
void pathKeyOfName(const std::string& name, std::string* key);
