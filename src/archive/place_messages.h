// The words both programs say of where they work and at their very end:
// no archive where they looked, the closing list, the log. Each command's
// messages room gives its events these words.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// No default archive in any of folders (full paths): where program must
// be.
std::string noArchiveText(const std::string& program, const std::vector<std::string>& folders);
// The closing list's head, for count files.
std::string recapText(const std::string& program, int64_t count);
// One file of it, in the words it was told in.
std::string recalledText(const std::string& told);
// count more, and where the whole list is (log: "" where only above).
std::string recalledMoreText(int64_t count, const std::string& log);
// The log of the run, at path.
std::string logWrittenText(const std::string& program, const std::string& path);
