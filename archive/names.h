// Names from the index, as they reach the file system and the console.
#pragma once

#include <string>
#include <string_view>

// Whether dirName + fileName may be looked up under gameFiles/: it holds no
// NUL byte and no ".." component when split at '/' or '\'. Every other byte
// reaches the file system unchanged.
bool isSafeName(std::string_view name);

// Where replacement files are looked up, relative to the working directory.
inline constexpr std::string_view kGameFiles = "gameFiles/";

// The path of an entry's replacement file: gameFiles/ + dirName + fileName.
inline std::string sourcePathFor(const std::string& name) { return std::string(kGameFiles) + name; }

// The warning for a name that isSafeName refuses.
std::string unsafeNameWarning(const std::string& name);

// The name with bytes below 0x20 and 0x7F written as \xHH, and with
// backslash too when escapeBackslash is set, so that the text can be read
// back; every other byte stays as it is.
std::string escapeName(const std::string& name, bool escapeBackslash);
