// A file system for the tests that wraps another (the system's) and makes
// the N-th call of a kind fail as if the system had refused it, runs an
// action before a chosen read, pretends a free space, or stages a power
// loss: it keeps every write and change of names that no sync has made
// durable yet, and takes back what the disk would have lost; or records
// the order of a run's changes. Unarmed, it
// only counts the calls of each kind, so that a test can learn how many a
// run makes. Its counts and faults are shared by every thread of a run
// (the scan lists folders and opens files on several at once) under one
// mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "archive/file_system.h"

// The kinds of call that a test can make fail.
enum class FileOp {
  Read,
  Write,
  Sync,  // of a file, or of the folder that holds a path
  Truncate,
  Rename,  // a change of names: a rename (by path or in a folder), a file created or
           // removed by path
  Open,    // of an existing file, by path or in a folder held open
  Lock,    // the archive's
  Stat,    // of an open file: its size, identity, stamp, own name or links
  LookUp,  // of a path or of a name in a folder held open
  List,    // a folder's listing, the walk of a tree, the search for leftovers in a folder
  FreeSpace,
  Folder,  // a folder created or opened
  Create,  // a file created in a folder held open (extraction's temporary files)
  Remove,  // a file removed from a folder held open
};
inline constexpr int kFileOps = static_cast<int>(FileOp::Remove) + 1;

namespace faults {

// What a staged power loss throws at its crash point, in place of the call.
struct PowerLoss {};

// What the disk keeps of the writes at risk when the power goes.
enum class Kept {
  Nothing,   // every unsynced write is lost
  Prefix,    // the first `keep` of them, in the order made, survive
  Suffix,    // the last `keep` survive: the disk wrote them out of order
  TornLast,  // all survive, but the last one only in part
};

// One change a run made, as the recorder keeps it.
struct Operation {
  enum Kind { Write, Truncate, Sync, FolderSync, Create, Rename, Remove };
  Kind kind;
  std::string path;   // the file, or the name changed (a rename's old name)
  int64_t pos = 0;    // Write and Truncate: where
  size_t length = 0;  // Write: how many bytes
};

class FaultyFileSystem : public FileSystem {
 public:
  explicit FaultyFileSystem(FileSystem& inner) : inner_(inner) {}

  // The n-th call of kind op from now on fails (n = 1 is the next one);
  // with sticky, every later one of that kind fails too, as on a full
  // disk. A failed write lands half of what it was given first, as a
  // short write before a full disk would.
  void arm(FileOp op, long n, bool sticky = false);
  // Forgets every armed fault and pretence, and resets the counts.
  void reset();
  // Calls of kind op seen since the last reset.
  long count(FileOp op) const;
  // Runs action once, just before the n-th read of the file that calls
  // itself name (as its messages show it): another program's write while a
  // run reads the file, at a point a test chooses.
  void beforeRead(const std::string& name, long n, std::function<void()> action);
  // Runs action once, just before the n-th call of kind op from now is
  // counted, on the thread that makes it (an arm there fails that call).
  void beforeCall(FileOp op, long n, std::function<void()> action);
  // Makes the free-space query answer bytes (-1: what the system says).
  void pretendFreeSpace(int64_t bytes);

  // Power loss. Once armed, every write and truncate that no sync of its
  // file has made durable yet is kept, and so is every creation, rename
  // and removal of a name by path that no sync of its folder has; the n-th
  // call that changes anything (a write, sync, truncate or change of
  // names) from now on throws PowerLoss instead of running.
  void armPowerLoss(long n);
  // Undoes on disk what the power loss takes, then stops keeping anything.
  void losePower(Kept kept, size_t keep = 0);
  // Runs go with the power lost at its n-th change, the disk keeping what
  // kept and keep say, every fault forgotten after: false where go made
  // fewer than n changes.
  bool cutAt(long n, Kept kept, size_t keep, const std::function<void()>& go);

  // The order of a run's changes. Once asked for, until the next reset(),
  // each change is kept in the order made: a write or a cut of a file (by
  // its name as its messages show it, where and how many bytes), a sync of
  // a file or of the folder that holds a path, and a change of names by
  // path (a creation, a rename, a removal). A write is kept as it is made,
  // the others once they succeed.
  void recordOperations();
  // What the operations kept say against the order of a run's commit:
  // every byte the run appended to the archive (a write at or past
  // dataStart) synced before its record is written to journal, and that
  // record synced before the first field (a write of the archive before
  // dataStart) is written. "" where they keep it; else, in words, the first
  // step out of order. The archive and the journal are named by their file
  // names.
  std::string commitOutOfOrder(const std::string& archive, const std::string& journal,
                               int64_t dataStart) const;

  Status openArchive(const std::string& path, File::Access access, File* file) override;
  Status openForUpdate(const std::string& path, File::Access access, File* file) override;
  Status create(const std::string& path, File* file) override;
  Status openReplacement(const std::string& path, std::string name, File* file,
                         FileStamp* stamp) override;
  Status lock(File& file, File::Access access) override;

  Status read(File& file, int64_t pos, void* buf, size_t len, size_t* got) override;
  Status write(File& file, int64_t pos, const void* buf, size_t len, size_t* wrote) override;
  Status truncate(File& file, int64_t length) override;
  Status sync(File& file) override;
  Status size(File& file, int64_t* size) override;
  Status identity(File& file, FileIdentity* id) override;
  Status stamp(File& file, FileStamp* stamp) override;
  Status finalName(File& file, std::string* name) override;
  Status linkCount(File& file, uint64_t* count) override;
  Status freeSpace(File& file, int64_t* bytes) override;
  void close(File& file) override;

  Status lookUp(const std::string& path, PathKind* kind) override;
  Status stampAt(const std::string& path, FileStamp* stamp, bool* regular) override;
  Status resolveLinks(const std::string& path, std::string* real) override;
  Status isSymbolicLink(const std::string& path, bool* link) override;
  Status walkKind(const std::string& path, InWalk* kind) override;
  Status listFiles(const std::string& path, std::vector<std::string>* files,
                   bool* isFolder) override;
  Status isNewOrEmptyFolder(const std::string& path, bool* usable, std::string* why) override;
  Status listFolder(const std::string& path, bool* exists, bool stamps,
                    FolderListing* listing) override;
  Status createFolder(const std::string& path) override;
  Status rename(const std::string& from, const std::string& to) override;
  Status remove(const std::string& path) override;
  Status syncFolderOf(const std::string& path) override;

  Status openFolder(const std::string& path, Folder* folder) override;
  Status openChild(const Folder& parent, const std::string& component, std::string childName,
                   Folder* child) override;
  Status contains(const Folder& folder, const std::string& name, bool* exists) override;
  Status createIn(const Folder& folder, const std::string& name, File* file) override;
  Status openIn(const Folder& folder, const std::string& name, File* file) override;
  Status removeLeftovers(const Folder& folder,
                         const std::function<bool(const std::string&)>& isLeftover,
                         long* removed) override;
  Status renameIn(const Folder& folder, const std::string& from, const std::string& to) override;
  Status removeIn(const Folder& folder, const std::string& name) override;
  void close(Folder& folder) override;

 private:
  struct Countdown {
    long seen = 0;
    long failAt = 0;  // 0: unarmed
    bool sticky = false;
  };
  // A write not yet durable: what the file held there before it.
  struct Unsynced {
    std::string file;
    int64_t pos;
    size_t length;    // of the write
    std::string old;  // the bytes it covered that the file held, up to its old end
    int64_t oldLength;
    bool truncate;  // a cut of the file at pos, length bytes before its old end
  };
  // A change of names not yet durable.
  struct Renaming {
    enum Kind { Created, Renamed, Removed } kind;
    std::string path, to, content;
  };
  // What a test runs before a chosen read of a file.
  struct ReadAction {
    std::string name;
    long left = 0;  // reads of name until it runs; 0: none armed
    std::function<void()> action;
  };
  // What a test runs before a chosen call of a kind.
  struct CallAction {
    FileOp op = FileOp::Read;
    long left = 0;  // calls of op until it runs; 0: none armed
    std::function<void()> action;
  };

  // Counts a call of kind op: true where it must fail. Throws PowerLoss at
  // an armed crash point.
  bool hit(FileOp op);
  // The failure of a call of kind op that hit says must fail, in words
  // that name the file (what: "path: cannot open"); ok where it may run.
  Status fault(FileOp op, const std::string& what);
  // Runs the action armed for this read of the file called name, if any.
  void noteRead(const std::string& name);
  // While a power loss is staged: keeps what file holds where a write of
  // length bytes at pos (or, with truncate, a cut to pos) is about to go.
  void keepForPowerLoss(File& file, int64_t pos, size_t length, bool truncate);
  bool keeping();
  // Whether a power loss is staged or the changes recorded: then a cut of
  // a file is measured first.
  bool watching();
  // While a power loss is staged: keeps a change of names.
  void noteRenaming(Renaming renaming);
  // While recording: keeps a change.
  void record(Operation::Kind kind, const std::string& path, int64_t pos = 0,
              size_t length = 0);

  FileSystem& inner_;
  mutable std::mutex mutex_;
  Countdown counters_[kFileOps];
  int64_t pretendedFreeSpace_ = -1;
  ReadAction readAction_;
  CallAction callAction_;
  bool keeping_ = false;
  long crashIn_ = 0;  // 0: no crash point
  std::vector<Unsynced> unsynced_;
  std::vector<Renaming> renamings_;
  bool recording_ = false;
  std::vector<Operation> recorded_;
};

}  // namespace faults
