// UTF-8 text and the UTF-16 text of Windows' wide calls, each into the
// other, the one way the library converts them (the system's own
// conversion). A code page's bytes are read by its object
// (name_rules_win32.h), never here.
#pragma once

#include <string>
#include <string_view>

// Whether bytes are valid UTF-8 as the system checks it (ASCII, and no
// bytes at all, are).
bool isValidUtf8(std::string_view bytes);
// UTF-8 text as UTF-16, a sequence that is no valid UTF-8 as U+FFFD.
std::wstring wideOfUtf8(std::string_view utf8);
// UTF-16 text as UTF-8, a lone surrogate as U+FFFD.
std::string utf8OfWide(std::wstring_view wide);
// The same where wide holds no lone surrogate, into *utf8; false, with
// *utf8 empty, where it does (such a name cannot be written as text).
bool utf8OfValidWide(std::wstring_view wide, std::string* utf8);
