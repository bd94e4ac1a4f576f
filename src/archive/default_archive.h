// The archive that repack and unpack work on when the command line names
// none: the game's, in the working directory.
#pragma once

inline constexpr const char* kDefaultArchive = "00000000.cfsi";
