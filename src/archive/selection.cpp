/*
 * Decides by patterns which entry names are taken and remembers which patterns have matched, so
 * unmatched() is complete only after takes() has seen every name.
 */
#include "archive/selection.h"

#include <algorithm>
#include <utility>

#include "archive/glob.h"
#include "archive/name_rules.h"

namespace {

// The spelling names and patterns are matched in.
std::string matchedSpelling(std::string text) {
#ifdef _WIN32
  std::replace(text.begin(), text.end(), '\\', '/');
#endif
  return text;
}

}  // namespace

Selection::Selection(std::vector<std::string> patterns)
    : given_(std::move(patterns)), matched_(given_.size(), false) {
  for (const std::string& pattern : given_) patterns_.push_back(matchedSpelling(pattern));
}

bool Selection::takes(std::string_view name) {
  if (patterns_.empty()) return true;
#ifdef _WIN32
  const std::string spelled = matchedSpelling(nameAsText(std::string(name)));
  name = spelled;
#else
  // A name read in the code page chosen is matched as its text.
  std::string spelled;
  if (!systemNameRules().readsAsUtf8(name)) {
    spelled = nameAsText(std::string(name));
    // name now views spelled's buffer, so spelled is declared outside this block to outlive the
    // loop below.
    name = spelled;
  }
#endif
  bool taken = false;
  // No early exit: a name that two patterns match must mark both, or unmatched() would list the
  // second.
  for (size_t i = 0; i < patterns_.size(); ++i) {
    if (globMatch(patterns_[i], name)) matched_[i] = taken = true;
  }
  return taken;
}

std::vector<std::string> Selection::unmatched() const {
  std::vector<std::string> patterns;
  for (size_t i = 0; i < patterns_.size(); ++i) {
    // Index i is the same pattern in all three vectors.
    if (!matched_[i]) patterns.push_back(given_[i]);
  }
  return patterns;
}
