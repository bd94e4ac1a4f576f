// Patterns that pick entries by name, for unpack --include.
#pragma once

#include <string_view>

// Whether name matches pattern, byte for byte and case-sensitively, the
// same on every platform: '*' and '?' match any bytes but '/', "**" matches
// any bytes, '/' included ("**/" also matches no folder at all, so "**/*.txt"
// takes top-level names too), and "[...]" a class of bytes ("[a-z]", "[!x]"
// or "[^x]" for all but x), never '/'. Every other byte stands for itself.
bool globMatch(std::string_view pattern, std::string_view name);
