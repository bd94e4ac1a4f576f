// Files by their paths, without holding them open: what is at a path (the
// one answer that a lookup, a folder's listing and the search for an
// entry's replacement give), a file's stamp, links, the files below a
// folder, and names given, taken away and made durable. Paths the user
// typed are UTF-8 text; a path built of an index name is its bytes.
#pragma once

#include <string>
#include <vector>

#include "archive/file_stamp.h"
#include "archive/status.h"

// What is at a path. lookUp tells the first four; a folder's listing
// Absent, Present and Unknown; the search for an entry's replacement
// (findReplacement) all but Unknown.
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

// Looks path up without opening it and without regard to what it holds.
// Only "no such file or folder" (ENOENT or ENOTDIR; file or path not found
// on Windows) is absence, and a name no file can have is Unnameable: any
// other failure, such as a folder that may not be searched or a loop of
// links, is an error.
Status lookUp(const std::string& path, PathKind* kind);

// The stamp of the file at path (links followed) without opening it for
// reading; *regular says whether it is a regular file.
Status stampAt(const std::string& path, FileStamp* stamp, bool* regular);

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
