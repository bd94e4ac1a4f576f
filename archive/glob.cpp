/*
 * Matches a whole name against a shell-style pattern, byte by byte. A recursive matcher walks both
 * strings and, at a star, tries every length the star could cover, shortest first. One star, "?"
 * and a class stay within a folder; two stars cross slashes. Many stars can make a failing match
 * slow, since each multiplies the attempts.
 */
#include "archive/glob.h"

namespace {

// Matches the class that starts at pattern[p] ('[') against c; *end is the
// byte after its ']'. A '[' without a closing ']' stands for itself.
bool matchClass(std::string_view pattern, size_t p, unsigned char c, size_t* end) {
  size_t i = p + 1;
  bool negate = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
  if (negate) ++i;
  // A "]" in first place is a member, not the end: "[]a]" matches "]" or "a".
  size_t first = i;
  bool in = false;
  for (; i < pattern.size() && (pattern[i] != ']' || i == first); ++i) {
    unsigned char lo = static_cast<unsigned char>(pattern[i]);
    unsigned char hi = lo;
    // A "-" right before the closing "]" is no range: "[a-]" matches "a" or "-".
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      hi = static_cast<unsigned char>(pattern[i + 2]);
      i += 2;
    }
    if (lo <= c && c <= hi) in = true;
  }
  if (i >= pattern.size()) {  // no ']': a plain '['
    *end = p + 1;
    return c == '[';
  }
  *end = i + 1;
  return c != '/' && in != negate;
}

bool match(std::string_view pattern, size_t p, std::string_view name, size_t n) {
  while (p < pattern.size()) {
    char pc = pattern[p];
    if (pc == '*') {
      if (p + 1 < pattern.size() && pattern[p + 1] == '*') {
        size_t rest = p + 2;
        // "**/" may stand for no folder at all.
        if (rest < pattern.size() && pattern[rest] == '/' && match(pattern, rest + 1, name, n)) {
          return true;
        }
        for (size_t k = n; k <= name.size(); ++k) {
          if (match(pattern, rest, name, k)) return true;
        }
        return false;
      }
      for (size_t k = n; k <= name.size(); ++k) {
        if (match(pattern, p + 1, name, k)) return true;
        if (k < name.size() && name[k] == '/') break;
      }
      return false;
    }
    if (n >= name.size()) return false;
    unsigned char c = static_cast<unsigned char>(name[n]);
    if (pc == '?') {
      if (c == '/') return false;
      ++p;
    } else if (pc == '[') {
      size_t end = 0;
      if (!matchClass(pattern, p, c, &end)) return false;
      p = end;
    } else {
      if (static_cast<unsigned char>(pc) != c) return false;
      ++p;
    }
    ++n;
  }
  return n == name.size();
}

}  // namespace

bool globMatch(std::string_view pattern, std::string_view name) {
  return match(pattern, 0, name, 0);
}
