// Where a program works when a player double-clicks it or drops a folder
// or an archive on it: which archive, and the folder whose gameFiles/ a
// run applies or into which an extraction writes.
#pragma once

#include <string>
#include <vector>

#include "archive/file_system.h"
#include "archive/status.h"

// Where the program stands: full paths, found once by the program.
struct Whereabouts {
  std::string here;           // the working folder
  std::string programFolder;  // the running program's folder ("" where unknown)
};

// What a program works on.
struct WorkPlace {
  // The archive's path: as typed, or the full path of the one found.
  std::string archive;
  // The folder to work in, where its gameFiles/ is: "" where the working
  // folder stays the one.
  std::string folder;
  // Where no archive was found: the folders looked in, full paths (none
  // where one was found or typed).
  std::vector<std::string> lookedIn;
  bool found() const { return lookedIn.empty(); }
};

// repack's place, given its first argument (nullptr where there is none)
// and whether the command applies gameFiles/ (a run, --compare):
// - no argument: the default archive in the working folder, or none;
// - a folder that is gameFiles/, or holds one: that gameFiles/ is applied
//   (folder is the one that holds it), to the default archive of the
//   working folder, else of the program's folder, else none;
// - an archive in another folder, where the working folder holds no
//   gameFiles/ and the archive's folder does: that one is applied;
// - anything else is the archive, as typed.
// A failure is a lookup that failed (other than absence).
[[nodiscard]] Status placeRun(const std::string* argument, bool applies, const Whereabouts& where,
                              FileSystem& fs, WorkPlace* place);

// unpack's place, given its archive argument (nullptr where none): the
// default archive in the working folder, or none; a typed archive as it
// is. *extractTo, where an extraction names no folder, is "extracted"
// beside an archive given in another folder (its full path), else
// "extracted".
[[nodiscard]] Status placeUnpack(const std::string* archive, const Whereabouts& where,
                                 FileSystem& fs, WorkPlace* place, std::string* extractTo);

// A folder argument as cmd hands it over: "out dir\" on cmd's command line
// arrives as out dir" (a backslash before the closing quote keeps it),
// which is the folder without its last character, where cmdQuoting (on
// Windows, where no name holds a '"'); the argument as it is elsewhere.
std::string folderArgument(const std::string& argument, bool cmdQuoting);

// The folder part of path ("" where it has none), and path inside folder,
// with the system's separators ('/', and on Windows '\\' too).
std::string folderOfPath(const std::string& path);
std::string pathIn(const std::string& folder, const std::string& name);

// The log of a run of program ("repack") on archive: program.log beside
// the archive, as a full path, into *path.
[[nodiscard]] Status logBeside(const std::string& archive, const std::string& program,
                               std::string* path);

// Writes text into the file at path, in place of what it held: a log of
// a run, for a player whose window closes at its end.
[[nodiscard]] Status writeLog(FileSystem& fs, const std::string& path, const std::string& text);
