// The file layer: a file type over a descriptor (a HANDLE on Windows) that
// reads and writes at explicit 64-bit positions in full-length loops, with
// size, truncate, sync and a lock; a folder type that never follows a link
// below it; and the lookup of a path. Every call returns a Status; a file
// and a folder know their names and say them in their own messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "archive/status.h"

// What a lookup found at a path.
enum class PathKind {
  Absent,        // no such file or folder
  Present,       // something, of any type
  DanglingLink,  // a symbolic link whose target is missing
  Unnameable,    // no file can have this name here: too long for the file system, or on
                 // Windows a name the system cannot hold
};

// Looks path up without opening it and without regard to what it holds.
// Only "no such file or folder" (ENOENT or ENOTDIR; file or path not found
// on Windows) is absence, and a name no file can have is Unnameable: any
// other failure, such as a folder that may not be searched or a loop of
// links, is an error.
Status lookUp(const std::string& path, PathKind* kind);

// The path of the file that path names, with the symbolic links at its
// end followed (on Windows, where path is a reparse point, the final path
// of the file): path itself where it is no link. Every path to one archive
// so finds the same journal beside it.
Status resolveLinks(const std::string& path, std::string* real);

// The journal's path for the archive at path, whose own name is finalName
// (File::finalName): path's folder as it was given, so that messages show
// it as typed, then finalName and ".journal". On Windows the folder of a
// path such as D:archive is the drive's current one, "D:". Every name of
// an archive in one folder, however it was spelled, so finds one journal.
std::string journalPathFor(const std::string& path, const std::string& finalName);

// Whether path itself (not what it leads to) is a symbolic link, dangling
// or not (on Windows a symbolic link or a junction): false where nothing is
// there.
Status isSymbolicLink(const std::string& path, bool* link);

// Every file (anything but a folder) below the folder at path, in its
// subfolders too, as UTF-8 text with '/' between folders (on Windows read
// from the wide names; elsewhere the bytes as they are), path included;
// *isFolder is false, and there are none, where path is missing or is not
// a folder.
Status listFiles(const std::string& path, std::vector<std::string>* files, bool* isFolder);

// Whether path (UTF-8) names nothing, or an empty folder: *why, where it
// names anything else, says what.
Status isNewOrEmptyFolder(const std::string& path, bool* usable, std::string* why);

// Gives the file at from the name to, which must not exist yet
// (AlreadyExists): nothing is ever replaced.
Status renamePath(const std::string& from, const std::string& to);
// Removes the file at path.
Status removePath(const std::string& path);
// Puts the names in the folder that holds path on stable storage: a file
// just created, renamed or removed there stays so after a power loss. (On
// Windows, where a folder cannot be synced, the calls that change names
// write through.)
Status syncFolderOf(const std::string& path);

// Whether c separates folder components in a path on this platform: '/'
// everywhere, and '\\' on Windows too.
inline bool isPathSeparator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

// The bytes of an index name (in the system code page on Windows) that the
// character starting at byte i takes as the system reads the name: 2 on
// Windows where the code page is a double-byte one (932, 936, 949, 950)
// and a lead byte and the byte after it are one character, so that a 0x5C
// or 0x2F there is no separator; 1 everywhere else.
// Whether the system reads the index name in a double-byte code page: on
// Windows, where it is not valid UTF-8 (which is read as UTF-8) and the
// system code page has double-byte characters.
#ifdef _WIN32
size_t nameCharLength(std::string_view name, size_t i);
bool readInDoubleByteCodePage(std::string_view name);
#else
inline size_t nameCharLength(std::string_view, size_t) { return 1; }
inline bool readInDoubleByteCodePage(std::string_view) { return false; }
#endif

// Where the first separator (isPathSeparator) at or after from in an index
// name lies, a byte of a double-byte character never one: name.size()
// where there is none. from is where a character starts.
inline size_t separatorAfter(std::string_view name, size_t from) {
  int doubleByte = -1;  // asked at the first byte beyond ASCII
  for (size_t i = from; i < name.size();) {
    if (isPathSeparator(name[i])) return i;
    if (static_cast<unsigned char>(name[i]) < 0x80) {
      ++i;
      continue;
    }
    if (doubleByte < 0) doubleByte = readInDoubleByteCodePage(name) ? 1 : 0;
    i += doubleByte != 0 ? nameCharLength(name, i) : 1;
  }
  return name.size();
}

// Where the last component of an index name starts, as separatorAfter
// splits it.
inline size_t lastComponentStart(std::string_view name) {
  size_t start = 0;
  for (size_t at = separatorAfter(name, 0); at < name.size(); at = separatorAfter(name, at + 1)) {
    start = at + 1;
  }
  return start;
}

// An index name (its bytes as the archive holds them) as UTF-8 text, spelled
// as the file system spells the file it names: on Windows bytes that are
// valid UTF-8 as they are (the name a Linux system gives them), any other
// read in the system code page, as every lookup and extraction reads them;
// elsewhere the bytes themselves.
std::string nameAsText(const std::string& bytes);
// On Windows, for a name of valid UTF-8 beyond ASCII, the UTF-8 text of the
// file the name named before (repack 1.1 read every name in the code
// page), where that is another name; "" for any other name and elsewhere.
std::string codePageSpelling(const std::string& bytes);

// How many files this process may keep open at once beyond the few that
// it needs for itself. On POSIX systems the soft limit is first raised to
// the hard one (at most 65536), as a run that keeps thousands of files
// open needs.
long openFileBudget();
// Makes room for count more files open at once, while this thread is the
// process's only one: on Linux, the table of a process's open files that
// grows while several threads share it waits each time for the other
// cores (some 20 ms each time on this machine), where it grows at no cost
// before they start.
void makeRoomToOpen(size_t count);

// This process's id, to give temporary files names of their own.
long processId();
// Whether a process with this id runs on this machine now (one that exists
// but may not be signalled runs too).
bool processRunning(long pid);

// Which file an open file is, whatever name it was opened by.
struct FileIdentity {
  uint64_t device = 0;  // the volume's serial number on Windows; 0 in a Windows stamp
  uint64_t file = 0;    // the inode; the file index on Windows
  bool operator==(const FileIdentity&) const = default;
};

// What a file is at a moment: which file, how long, when last written and
// when last changed in any way (its data, its name, its rights: the
// system sets this time itself, and no program can set it back). A
// replacement whose stamp changed between two moments was written to in
// between.
struct FileStamp {
  FileIdentity identity;
  int64_t size = 0;
  int64_t modified = 0;  // in ticks of the file clock
  int64_t changed = 0;   // ctime; ChangeTime on Windows
  bool operator==(const FileStamp&) const = default;
};
// On Windows a stamp's identity holds the file's index but not its volume
// (see stampOfHandle): the index, the size and two times of 100 ns are
// taken together as one file.

// The names in one folder as a single listing gave them: for most names it
// tells what lookUp would find in the folder without a call of its own,
// and where it cannot be certain it says so.
class FolderListing {
 public:
  enum class Answer {
    Absent,   // lookUp finds nothing
    Present,  // lookUp finds it Present: a file or a folder, no link
    Ask,      // only lookUp can tell: a link, or a name the listing cannot compare
  };

  // Lists the folder at path, through links to it. *exists is false, with
  // an ok status, where nothing or no folder is at path, so that lookUp
  // finds nothing below it. A folder that cannot be read or searched is a
  // failure, and then lookups decide every name in it. With stamps, every
  // plain file's stamp is taken too, where the listing does not give it
  // (Linux: a call for each, relative to the folder).
  Status list(const std::string& path, bool* exists, bool stamps = false);

  // What lookUp would find at the folder's path plus one component, a
  // name as the archive's index spells it.
  Answer answer(std::string_view component) const;

  // Whether a listing can compare component with its names at all: not
  // where the system reads it as something else (., an empty name; on
  // Windows a trailing dot or space, a short name, a device, a byte beyond
  // ASCII). Such a name is looked up, and so is the path it ends.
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
  Answer answerFor(std::string_view key, std::string_view component) const;

  // Every name as the comparison spells it (on Windows, folded to upper
  // case), with its spelling as listed where it is a plain file or folder.
  std::unordered_map<std::string, Listed, NameHash, std::equal_to<>> names_;
  const Listed* find(std::string_view key, std::string_view component) const;
  // A bit for each name's cheap hash, about eight bits a name, which list
  // sets once names_ is whole: most names of an index are in no folder's
  // listing, and a clear bit says so without hashing the name in full and
  // looking it up (a scan asks it of every entry).
  std::vector<uint64_t> keyBits_;
  static uint64_t keyHash(std::string_view key);
  void noteKeys();
  bool mayHold(std::string_view key) const;
  // Whether a name that is not in names_ is certainly not there: false on
  // a file system whose names may match in ways the listing cannot tell
  // (case folded on Linux; names beyond ASCII on Windows).
  bool certain_ = true;
  size_t nameMax_ = 255;
#ifdef _WIN32
  // Every name as listed, as UTF-8 text, with its kind; false where one
  // cannot be written as text (a lone surrogate).
  std::vector<std::pair<std::string, Kind>> all_;
  bool allSpelled_ = true;
#endif
};

// The clock of file times: nanoseconds since 1970 on POSIX systems, 100 ns
// ticks since 1601 on Windows.
int64_t fileClockNow();
extern const int64_t kFileClockTicksPerSecond;

// The stamp of the file at path (links followed) without opening it for
// reading; *regular says whether it is a regular file.
Status stampAt(const std::string& path, FileStamp* stamp, bool* regular);

// The platform's own reference to an open file or folder, and its own
// form of a path (wide on Windows).
#ifdef _WIN32
using NativeHandle = void*;
inline NativeHandle const kNoHandle = reinterpret_cast<void*>(-1);
using NativePath = std::wstring;
#else
using NativeHandle = int;
inline constexpr NativeHandle kNoHandle = -1;
using NativePath = std::string;
#endif

class File {
 public:
  File() = default;
  // Inline: a scan makes and drops one with every entry's decision.
  ~File() {
    if (handle_ != kNoHandle) close();
  }
  File(File&& other) noexcept
      : handle_(std::exchange(other.handle_, kNoHandle)), name_(std::move(other.name_)) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  enum class Access {
    Write,  // reading and writing, under an exclusive lock
    Read,   // reading only, under a shared lock: readers keep writers out
  };

  // Opens an existing regular file, never creating or truncating it, and
  // takes the lock of access without waiting: Busy when another process
  // holds a lock that conflicts.
  Status openArchive(const std::string& path, Access access);

  // Opens an existing regular file for reading and writing (or for reading
  // only), without a lock (the archive's covers it): NotFound when there is
  // none.
  Status openForUpdate(const std::string& path, Access access = Access::Write);
  // Creates a new file for reading and writing: AlreadyExists when path is
  // taken.
  Status create(const std::string& path);

  // Opens a file for reading without blocking: NotRegular, with nothing
  // opened, when it is not a regular file, decided by its type. name is
  // how messages show it; *stamp is what the file is as it was opened.
  Status openReplacement(const std::string& path, std::string name, FileStamp* stamp);

  bool isOpen() const { return handle_ != kNoHandle; }
  const std::string& name() const { return name_; }

  // Reads up to len bytes at pos; *got is less than len only at the end of
  // the file.
  Status readAt(int64_t pos, void* buf, size_t len, size_t* got);
  // Writes all len bytes at pos.
  Status writeAt(int64_t pos, const void* buf, size_t len);
  Status size(int64_t* size);
  Status identity(FileIdentity* id);
  Status stamp(FileStamp* stamp);
  // The file's own name, the last component of its path as the file
  // system holds it. On Windows it is asked of the open file (where the
  // system cannot say, of the folder at the name it was opened by): any
  // trailing dot or space of that name is gone, a short 8.3 name is the
  // long one, and the case is the folder's. Elsewhere it is the last
  // component of the name it was opened by, with the symbolic links at its
  // end followed (resolveLinks).
  Status finalName(std::string* name);
  // How many names the file has in its file system: more than 1 where
  // hard links give it others, in the same folder or elsewhere.
  Status linkCount(uint64_t* count);
  // The bytes free for this process on the file's file system.
  Status freeSpace(int64_t* bytes);
  Status truncate(int64_t length);
  // Puts the file's data on stable storage.
  Status sync();
  void close();

 private:
  friend class Folder;  // creates files inside itself
  friend Status stampAt(const std::string& path, FileStamp* stamp, bool* regular);

  Status error(const char* what, unsigned long err) const;
  void adopt(NativeHandle handle, std::string name);

  // The platform's single calls, each of which may do part of the work.
  Status sysRead(int64_t pos, void* buf, size_t len, size_t* got);
  Status sysWrite(int64_t pos, const void* buf, size_t len, size_t* wrote);
  Status sysTruncate(int64_t length);
  Status sysSync();
  Status sysCreate(const std::string& path);
  // What the power loss seam keeps of a write or truncate about to be made
  // (defined in the test builds only).
  void keepForPowerLoss(int64_t pos, size_t len, bool truncate);
  Status sysFreeSpace(int64_t* bytes);

  NativeHandle handle_ = kNoHandle;
  std::string name_;
};

// A buffer for file data that starts on a page boundary. The kernel copies
// page-cache data into such a buffer several times faster than into one
// that starts inside a page, which is where a plain heap block of a
// megabyte begins (16 bytes past the page its allocator mapped).
class BlockBuffer {
 public:
  static constexpr size_t kAlignment = 4096;

  // At least size bytes, not zeroed; what it held before is not kept.
  void reserve(size_t size) {
    if (size <= size_) return;
    data_.reset(static_cast<uint8_t*>(::operator new (size, std::align_val_t{kAlignment})));
    size_ = size;
  }
  uint8_t* data() const { return data_.get(); }
  size_t size() const { return size_; }

 private:
  struct Free {
    void operator()(uint8_t* p) const { ::operator delete (p, std::align_val_t{kAlignment}); }
  };
  std::unique_ptr<uint8_t, Free> data_;
  size_t size_ = 0;
};

// Copies source from byte from to dest at pos, until the end of source or
// until limit bytes have been copied, through buffer; *copied counts the
// bytes copied. When anything was copied, dest is then zero-filled up to
// its next multiple of alignment (the last write carries the fill where it
// can). A failure's message names the file that failed. onCopied, where
// given, is told the bytes copied so far after each block.
Status copyBetween(File& source, int64_t from, File& dest, int64_t pos, int64_t limit,
                   int64_t alignment, BlockBuffer& buffer, int64_t* copied,
                   const std::function<void(int64_t)>& onCopied = {});

// Whether size bytes of a at atA are the same as size bytes of b at atB
// (a and b may be one file), read in blocks through the two buffers up to
// the first difference; bytes past either end are a difference.
Status compareBetween(File& a, int64_t atA, File& b, int64_t atB, int64_t size,
                      BlockBuffer& bufferA, BlockBuffer& bufferB, bool* same);

// Writes count zero bytes at pos.
Status writeZeros(File& file, int64_t pos, int64_t count);

// A folder held open, for writing files into it without ever leaving it:
// names are resolved one component at a time relative to it, and a symbolic
// link (a reparse point on Windows) found there is refused, never followed.
// A folder that extraction writes into. The names its calls take are
// names as nameAsText spells them (UTF-8 text on Windows).
class Folder {
 public:
  Folder() = default;
  ~Folder();
  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  // Opens the folder at path, creating it and its parents where missing.
  // Links in path itself are followed: it is the folder the user named.
  Status openOrCreate(const std::string& path);
  // Opens component, one name, as a folder inside this one, creating it
  // where missing; childName is how messages show the child. A link, or
  // anything but a folder, there is refused.
  Status openChild(const std::string& component, std::string childName, Folder* child) const;
  // Whether anything is at name, a link (dangling or not) included.
  Status contains(const std::string& name, bool* exists) const;
  // Creates the new file name for writing: AlreadyExists when it is taken.
  Status createFile(const std::string& name, File* file) const;
  // Opens the regular file name for reading, never through a link
  // (NotRegular for anything else).
  Status openFile(const std::string& name, File* file) const;
  // Removes the files (never a folder or a link) whose names isLeftover
  // accepts: temporary files that a killed run left. *removed counts them.
  Status removeLeftovers(const std::function<bool(const std::string&)>& isLeftover,
                         long* removed) const;
  // Gives the file from the name to, which must not exist yet: nothing is
  // ever replaced, not even a link (AlreadyExists).
  Status renameNoReplace(const std::string& from, const std::string& to) const;
  Status remove(const std::string& name) const;

  // The folder as messages show it.
  const std::string& name() const { return name_; }

 private:
  Status sysRename(const std::string& from, const std::string& to) const;
  NativePath at(const std::string& name) const;  // Windows: the path of name in it
  void close();

  NativePath path_;  // how the system reaches it, on Windows
  // Windows: the final path the folder had when it was opened, extended by
  // each component below it; every folder opened and file created below
  // must have it, or a folder on the way was replaced by a link. Empty
  // where the system cannot tell.
  NativePath final_;
  std::string name_;
  NativeHandle handle_ = kNoHandle;  // unused on Windows
};
