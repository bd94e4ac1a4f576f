#include "archive/patch_manifest.h"

#include <charconv>

#include "archive/names.h"

namespace {

constexpr std::string_view kFirstLine = "repack patch 1";

bool parseFingerprint(std::string_view text, Fingerprint* f) {
  if (text.size() != 32) return false;
  uint64_t halves[2] = {0, 0};
  for (size_t i = 0; i < 32; ++i) {
    const char c = text[i];
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return false;
    halves[i / 16] = halves[i / 16] << 4 | static_cast<uint64_t>(digit);
  }
  *f = {halves[0], halves[1]};
  return true;
}

bool parseSize(std::string_view text, int64_t* size) {
  if (text.empty() || text.size() > 12) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *size);
  return error == std::errc() && end == text.data() + text.size() && *size >= 0;
}

// The fields of a line, split at tabs.
std::vector<std::string_view> fieldsOf(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (size_t tab; (tab = line.find('\t', start)) != std::string_view::npos; start = tab + 1) {
    fields.push_back(line.substr(start, tab - start));
  }
  fields.push_back(line.substr(start));
  return fields;
}

}  // namespace

std::string encodeManifest(const std::vector<PatchedEntry>& entries) {
  std::string out = std::string(kFirstLine) + "\n";
  for (const PatchedEntry& e : entries) {
    out += e.original.hex() + "\t" + std::to_string(e.originalSize) + "\t" + e.data.hex() + "\t" +
           std::to_string(e.size) + "\t" + escapeName(e.name, true) + "\n";
  }
  return out + "end " + std::to_string(entries.size()) + "\n";
}

Status parseManifest(std::string_view text, std::vector<PatchedEntry>* entries) {
  entries->clear();
  size_t number = 0;
  auto fails = [&](const std::string& why) {
    entries->clear();
    return Status::Error(Status::Code::Corrupt, why);
  };
  auto bad = [&](const std::string& why) {
    return fails("its line " + std::to_string(number) + " " + why);
  };
  bool ended = false;
  for (size_t at = 0; at < text.size();) {
    const size_t newline = text.find('\n', at);
    if (newline == std::string_view::npos) {
      ++number;
      return bad("is cut short: the manifest ends inside it");
    }
    std::string_view line = text.substr(at, newline - at);
    at = newline + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (ended) return bad("follows the end line");
    if (number == 1) {
      if (line != kFirstLine)
        return bad("is not \"repack patch 1\": this is no manifest of repack");
      continue;
    }
    if (line.substr(0, 4) == "end ") {
      int64_t count = 0;
      if (!parseSize(line.substr(4), &count) || count != static_cast<int64_t>(entries->size())) {
        return bad("counts " + std::string(line.substr(4)) + " entries, and " +
                   std::to_string(entries->size()) + " lines list one");
      }
      ended = true;
      continue;
    }
    const std::vector<std::string_view> fields = fieldsOf(line);
    if (fields.size() != 5) {
      return bad("has " + std::to_string(fields.size()) + " fields where an entry's line has 5");
    }
    PatchedEntry e;
    if (!parseFingerprint(fields[0], &e.original) || !parseFingerprint(fields[2], &e.data)) {
      return bad("holds a fingerprint that is not 32 hex digits");
    }
    if (!parseSize(fields[1], &e.originalSize) || !parseSize(fields[3], &e.size)) {
      return bad("holds a size that is not a number of bytes");
    }
    if (fields[4].empty() || !unescapeName(fields[4], &e.name)) {
      return bad("holds a name that is not written as --list writes names");
    }
    entries->push_back(std::move(e));
  }
  if (number == 0) return fails("it is empty");
  if (!ended)
    return fails("it is cut short: no end line follows its line " + std::to_string(number));
  return Status::Ok();
}
