// What the Windows files of the file layer share: GetLastError() as a
// Status, the wide paths the system is given for a path the user typed or
// an index name, a handle's final path and stamp, and a rename that waits
// out a scanner.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "archive/file_stamp.h"
#include "archive/status.h"

// Whether err says that no such file or folder is there.
bool notFound(DWORD err);

// What the system says of err, in English where it has the English text,
// else in the user's language followed by " (error N)", else "error N".
std::string systemReason(DWORD err);

// The one place where GetLastError() becomes text.
Status windowsError(const std::string& what, DWORD err);
Status lastError(const std::string& what);

// A path as the wide API takes it. Past MAX_PATH it must be absolute and
// prefixed with \\?\ (which turns off the system's own clean-up of the
// path, so GetFullPathNameW does that first). What counts is the length of
// the full path: a short relative path under a deep working folder is past
// it too.
std::wstring native(const std::wstring& path);

// Paths the user gave on the command line (the archive, its journal, the
// folder to extract into) arrive as UTF-8; names from the index are the
// archive's bytes, read as wideName (name_rules_win32.h) reads them.
std::wstring userPath(const std::string& utf8);
std::wstring indexPath(const std::string& bytes);

// The path the system gives an open handle, its names as the folders hold
// them (the long names, in their case), or "" where it cannot tell.
std::wstring finalPathOf(HANDLE h);

// The stamp of an open file from three cheap questions: the file's times,
// its size and its index on its volume. GetFileInformationByHandle would
// also ask for the volume's serial number, which costs far more than the
// rest on some systems (docs/windows.md); the stamp's device is 0 instead.
// false with GetLastError() set where a question fails.
bool stampOfHandle(HANDLE h, FileStamp* stamp, bool* directory);

// A rename without replacing, retried while another program holds the file
// for a moment (a virus scanner or an indexer looking at a file just
// written): up to ten times over about a second, as the common runtimes do.
// false with GetLastError() set.
bool renameWaiting(const std::wstring& from, const std::wstring& to);
