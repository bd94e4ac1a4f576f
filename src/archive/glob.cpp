#include "archive/glob.h"

#include <cstdint>
#include <vector>

namespace {

// The character at s[i]: a valid UTF-8 sequence as its code point, any
// other byte as itself past the last code point (0x110000 + byte), so
// that a byte never equals a character; *length is its bytes.
uint32_t characterAt(std::string_view s, size_t i, size_t* length) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const uint32_t lead = b(0);
  *length = 1;
  const uint32_t asByte = 0x110000 + lead;
  if (lead < 0x80) return lead;
  size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (n == 0 || lead > 0xF4 || i + n > s.size()) return asByte;
  uint32_t cp = lead & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xC0) != 0x80) return asByte;
    cp = (cp << 6) | (b(k) & 0x3F);
  }
  // No overlong forms, no surrogates, nothing past U+10FFFF.
  const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < least[n] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return asByte;
  *length = n;
  return cp;
}

// Matches the class that starts at pattern[p] ('[') against the character
// c; *end is the byte after its ']'. A '[' without a closing ']' stands for
// itself. Its members are characters as characterAt reads them.
bool matchClass(std::string_view pattern, size_t p, uint32_t c, size_t* end) {
  size_t i = p + 1;
  bool negate = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
  if (negate) ++i;
  size_t first = i;
  bool in = false;
  size_t length = 0;
  while (i < pattern.size() && (pattern[i] != ']' || i == first)) {
    const uint32_t lo = characterAt(pattern, i, &length);
    i += length;
    uint32_t hi = lo;
    if (i + 1 < pattern.size() && pattern[i] == '-' && pattern[i + 1] != ']') {
      hi = characterAt(pattern, i + 1, &length);
      i += 1 + length;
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
      // '?' and a class take one character: its bytes, where the name is
      // valid UTF-8 there, else one byte.
      size_t length = 1;
      const uint32_t character =
          more && (pc == '?' || pc == '[') ? characterAt(name, n, &length) : c;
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
        m = c != '/' && at(p + 1, n + length);
      } else if (pc == '[') {
        m = matchClass(pattern, p, character, &classEnd) && at(classEnd, n + length);
      } else {
        m = static_cast<unsigned char>(pc) == c && at(p + 1, n + 1);
      }
      at(p, n) = m ? 1 : 0;
    }
  }
  return at(0, 0) != 0;
}
