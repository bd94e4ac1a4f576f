// A test seam in the file layer: tests arm it to make the N-th read, write,
// sync, truncate or rename fail as if the system had refused it. Unarmed, it
// only counts operations, so a test can learn how many a run makes.
#pragma once

#include <cstdint>

enum class FileOp { Read, Write, Sync, Truncate, Rename };

namespace faults {

// The n-th operation of kind op from now on fails (n = 1 is the next one);
// with sticky, every later one of that kind fails too, as on a full disk.
void arm(FileOp op, long n, bool sticky = false);
// Forgets every armed fault and pretence, and resets the counts.
void reset();
// Operations of kind op seen since the last reset.
long count(FileOp op);
// Called by the file layer before each operation: true when it must fail.
bool hit(FileOp op);

// Makes every file system look as if it had bytes free (-1: as it is).
void pretendFreeSpace(int64_t bytes);
// Called by the file layer: true, with *bytes, while a test pretends.
bool freeSpace(int64_t* bytes);

}  // namespace faults
