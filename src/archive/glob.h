// Patterns that pick entries by name, for unpack --include.
#pragma once

#include <string_view>

// Whether name matches pattern, case-sensitively, the same on every
// platform: '*' matches any bytes but '/', "**" any bytes, '/' included
// ("**/" also matches no folder at all, so "**/*.txt" takes top-level names
// too), '?' one character but '/', and "[...]" one character of a class
// ("[a-z]", "[!x]" or "[^x]" for all but x), never '/'. A character is a
// valid UTF-8 sequence where the name (or the class) holds one, else one
// byte. Every other byte stands for itself.
bool globMatch(std::string_view pattern, std::string_view name);
