#include "archive/glob.h"

#include <cstdint>
#include <vector>

namespace {

// Matches the class that starts at pattern[p] ('[') against c; *end is the
// byte after its ']'. A '[' without a closing ']' stands for itself.
bool matchClass(std::string_view pattern, size_t p, unsigned char c, size_t* end) {
  size_t i = p + 1;
  bool negate = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
  if (negate) ++i;
  size_t first = i;
  bool in = false;
  for (; i < pattern.size() && (pattern[i] != ']' || i == first); ++i) {
    unsigned char lo = static_cast<unsigned char>(pattern[i]);
    unsigned char hi = lo;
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

}  // namespace

bool globMatch(std::string_view pattern, std::string_view name) {
  // Whether pattern from byte p matches name from byte n, for every p and
  // n, from the ends back: each pair is decided once, so the work is the
  // pattern's length times the name's, however many stars there are.
  const size_t P = pattern.size(), N = name.size();
  const size_t width = N + 1;
  std::vector<uint8_t> matches((P + 1) * width, 0);
  auto at = [&](size_t p, size_t n) -> uint8_t& { return matches[p * width + n]; };
  at(P, N) = 1;
  for (size_t p = P; p-- > 0;) {
    const char pc = pattern[p];
    const bool twoStars = pc == '*' && p + 1 < P && pattern[p + 1] == '*';
    size_t classEnd = 0;
    // For "**": whether it matches from n + 1 on having taken a byte
    // already, where "**/" no longer stands for no folder.
    bool afterByte = false;
    for (size_t n = N + 1; n-- > 0;) {
      const bool more = n < N;
      const unsigned char c = more ? static_cast<unsigned char>(name[n]) : 0;
      bool m = false;
      if (twoStars) {
        // "**" takes any bytes, '/' too; "**/" may stand for no folder.
        const size_t rest = p + 2;
        const bool taking = more && afterByte;
        m = at(rest, n) || (rest < P && pattern[rest] == '/' && at(rest + 1, n)) || taking;
        afterByte = at(rest, n) || taking;
      } else if (pc == '*') {
        m = at(p + 1, n) || (more && c != '/' && at(p, n + 1));
      } else if (!more) {
        m = false;
      } else if (pc == '?') {
        m = c != '/' && at(p + 1, n + 1);
      } else if (pc == '[') {
        m = matchClass(pattern, p, c, &classEnd) && at(classEnd, n + 1);
      } else {
        m = static_cast<unsigned char>(pc) == c && at(p + 1, n + 1);
      }
      at(p, n) = m ? 1 : 0;
    }
  }
  return at(0, 0) != 0;
}
