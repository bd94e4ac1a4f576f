// Files by their paths: what is at a path (the one answer that a lookup, a
// folder's listing and the search for an entry's replacement give), and
// where an archive's journal is. The calls on paths are the file system's
// (file_system.h).
#pragma once

#include <string>

// What is at a path. A lookup (FileSystem::lookUp) tells the first four; a
// folder's listing Absent, Present and Unknown; the search for an entry's
// replacement (findReplacement) all but Unknown.
enum class PathKind {
  Absent,               // no such file or folder
  Present,              // something, of any type: repack announces and tries it
  DanglingLink,         // a symbolic link whose target is missing
  Unnameable,           // no file can have this name here: too long for the file system, or on
                        // Windows a name the system cannot hold
  Unknown,              // only a lookup can tell: a link, or a name a listing cannot compare
  UnsafeName,           // isSafeName refuses the entry's name: never looked up
  PresentUnderOldName,  // Present at the code page's reading of a UTF-8 name (Windows)
};

// The journal's path for the archive at path, whose own name is finalName
// (File::finalName): path's folder as it was given, so that messages show
// it as typed, then finalName and ".journal". On Windows the folder of a
// path such as D:archive is the drive's current one, "D:". Every name of
// an archive in one folder, however it was spelled, so finds one journal.
std::string journalPathFor(const std::string& path, const std::string& finalName);
