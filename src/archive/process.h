// This process among the others on the machine: how many files it may
// hold open, its id, the program it runs, and whether another process
// still runs.
#pragma once

#include <cstddef>
#include <string>

#include "archive/status.h"

// How many files this process may keep open at once beyond the few that
// it needs for itself. On POSIX systems the soft limit is first raised to
// the hard one (at most 65536), as a run that keeps thousands of files
// open needs.
long openFileBudget();

// Makes room for count more files open at once, while this thread is the
// process's only one: on Linux, the table of a process's open files that
// grows while several threads share it waits each time for the other
// cores, where it grows at no cost before they start.
void makeRoomToOpen(size_t count);

// This process's id, to give temporary files names of their own.
long processId();

// The full path of the program this process runs, as UTF-8 text (Windows:
// GetModuleFileNameW; Linux: the link /proc/self/exe), into *path. Where
// the system cannot tell it, a failure that says why, and *path is empty.
[[nodiscard]] Status runningProgramPath(std::string* path);

// The full path of relative (a path with / between its folders) in folder,
// a full path such as workingFolder gives, in the system's spelling.
std::string fullPathIn(const std::string& folder, const std::string& relative);

// Whether a process with this id runs on this machine now (one that exists
// but may not be signalled runs too).
bool processRunning(long pid);

// The working folder's full path, as UTF-8 text, into *path.
[[nodiscard]] Status workingFolder(std::string* path);

// Makes folder (UTF-8) the working folder: paths relative to it, such as
// gameFiles/, are then looked up there.
[[nodiscard]] Status changeWorkingFolder(const std::string& folder);

// The full path of path (UTF-8), relative to the working folder where it
// is not absolute, into *full: as typed where it is absolute already.
[[nodiscard]] Status fullPathOf(const std::string& path, std::string* full);
