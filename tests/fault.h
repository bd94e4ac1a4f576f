// The fault seam of the test builds: tests arm it to make the N-th read, write,
// sync, truncate or change of names (a rename, a creation, a removal) fail
// as if the system had refused it, or to cut the power there. Unarmed, it
// only counts operations, so a test can learn how many a run makes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/seam.h"

namespace faults {

// The n-th operation of kind op from now on fails (n = 1 is the next one);
// with sticky, every later one of that kind fails too, as on a full disk.
void arm(FileOp op, long n, bool sticky = false);
// Forgets every armed fault and pretence, and resets the counts.
void reset();
// Operations of kind op seen since the last reset.
long count(FileOp op);
// Runs action once, just before the n-th read of the file that calls
// itself name (as its messages show it): another program's write while a
// run reads the file, at a point a test chooses.
void beforeRead(const std::string& name, long n, std::function<void()> action);

// Makes every file system look as if it had bytes free (-1: as it is).
void pretendFreeSpace(int64_t bytes);

// Power loss. Once armed, the seam keeps every write and truncate that no
// sync of its file has made durable yet, and every creation, rename and
// removal of a name that no sync of its folder has; the n-th operation
// that changes anything (write, sync, truncate, change of names) from now
// on throws PowerLoss instead of running.
struct PowerLoss {};
void armPowerLoss(long n);
// What the disk keeps of the writes at risk when the power goes.
enum class Kept {
  Nothing,   // every unsynced write is lost
  Prefix,    // the first `keep` of them, in the order made, survive
  Suffix,    // the last `keep` survive: the disk wrote them out of order
  TornLast,  // all survive, but the last one only in part
};
// Undoes on disk what the power loss takes, then stops keeping anything.
void losePower(Kept kept, size_t keep = 0);
// Runs go with the power lost at its n-th change, the disk keeping what
// kept and keep say, every fault forgotten after: false where go made
// fewer than n changes.
bool cutAt(long n, Kept kept, size_t keep, const std::function<void()>& go);

// The order of a run's changes. Once asked for, until the next reset(),
// the seam keeps each change that succeeds, in the order made: a write or
// a cut of a file (by its name as its messages show it, where and how
// many bytes), a sync of a file or of the folder that holds a name, and a
// change of names (a creation, a rename, a removal).
struct Operation {
  enum Kind { Write, Truncate, Sync, FolderSync, Create, Rename, Remove };
  Kind kind;
  std::string path;   // the file, or the name changed (a rename's old name)
  int64_t pos = 0;    // Write and Truncate: where
  size_t length = 0;  // Write: how many bytes
};
void recordOperations();
const std::vector<Operation>& operations();

// What the operations recorded say against the order of a run's commit:
// every byte the run appended to the archive (a write at or past dataStart)
// synced before its record is written to journal, and that record synced
// before the first field (a write of the archive before dataStart) is
// written. "" where they keep it; else, in words, the first step out of
// order. The archive and the journal are named by their file names.
std::string commitOutOfOrder(const std::string& archive, const std::string& journal,
                             int64_t dataStart);

}  // namespace faults
