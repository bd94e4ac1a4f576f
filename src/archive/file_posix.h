// What the POSIX files of the file layer share: errno as a Status, new
// descriptors kept above the standard streams, a stamp of stat's fields,
// and a rename that never replaces.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "archive/file_stamp.h"
#include "archive/status.h"

// The one place where errno becomes text.
Status posixError(const std::string& what, int err);

// Moves a new descriptor above 0 to 2. With stdout closed, the archive
// would otherwise be opened as descriptor 1, and the progress lines that
// the run prints would be written into it.
int aboveStdio(int fd);

// open, with the descriptor moved above the standard streams.
int openAboveStdio(const char* path, int flags, mode_t mode = 0);

// The stamp of the file that st describes.
FileStamp stampOf(const struct stat& st);

// Renames from to to in the folder dir (AT_FDCWD for the working one),
// never over a name that is taken: RENAME_NOREPLACE refuses any, a link
// included, and never follows it.
Status renameNoReplaceIn(int dir, const std::string& from, const std::string& to,
                         const std::string& what);
