// Which entries a listing or an extraction takes (unpack --include).
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Every entry, or those whose name matches one of the patterns. A pattern
// is matched against the name as the listing spells it: on Windows its
// code page read as UTF-8 text, as the patterns arrive from the wide
// command line, with a backslash a separator in both, as in paths.
class Selection {
 public:
  explicit Selection(std::vector<std::string> patterns = {});
  bool takes(std::string_view name);
  // The patterns, as the user wrote them, that took no entry so far.
  std::vector<std::string> unmatched() const;

 private:
  std::vector<std::string> given_;     // as the user wrote them
  std::vector<std::string> patterns_;  // in the spelling they are matched in
  std::vector<bool> matched_;
};
