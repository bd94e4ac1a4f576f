// The faults of the tests' file system, as the tests arm them: one
// FaultyFileSystem wrapping the system's, which every run and check of a
// test goes through (captured_run.h and fixture.cpp hand it to the
// commands), armed here to make the N-th read, write, sync, truncate,
// change of names, open, lock, stat, lookup, listing, free-space query or
// extraction's create or remove fail as if the system had refused it, or
// to cut the power there. Unarmed, it only counts calls, so a test can
// learn how many a run makes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/faulty_file_system.h"

namespace faults {

// The tests' file system, on the system's; every call below arms it.
FaultyFileSystem& fileSystem();

// The n-th call of kind op from now on fails (n = 1 is the next one);
// with sticky, every later one of that kind fails too, as on a full disk.
void arm(FileOp op, long n, bool sticky = false);
// Forgets every armed fault and pretence, and resets the counts.
void reset();
// Calls of kind op seen since the last reset.
long count(FileOp op);
// Runs action once, just before the n-th read of the file that calls
// itself name (as its messages show it): another program's write while a
// run reads the file, at a point a test chooses.
void beforeRead(const std::string& name, long n, std::function<void()> action);

// Makes every file system look as if it had bytes free (-1: as it is).
void pretendFreeSpace(int64_t bytes);

// Power loss (FaultyFileSystem::armPowerLoss): the n-th call that changes
// anything from now on throws PowerLoss instead of running.
void armPowerLoss(long n);
// Undoes on disk what the power loss takes, then stops keeping anything.
void losePower(Kept kept, size_t keep = 0);
// Runs go with the power lost at its n-th change, the disk keeping what
// kept and keep say, every fault forgotten after: false where go made
// fewer than n changes.
bool cutAt(long n, Kept kept, size_t keep, const std::function<void()>& go);

// The order of a run's changes (FaultyFileSystem::recordOperations): once
// asked for, until the next reset(), the tests' file system keeps each
// change in the order made.
void recordOperations();

// What the operations recorded say against the order of a run's commit
// (FaultyFileSystem::commitOutOfOrder): "" where they keep it; else, in
// words, the first step out of order.
std::string commitOutOfOrder(const std::string& archive, const std::string& journal,
                             int64_t dataStart);

}  // namespace faults
