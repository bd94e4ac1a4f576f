/*
 * Turns a patch's manifest into text and back. encodeManifest writes version 2, one line per
 * record, and closes it with a count of the entries. parseManifest hands the text to a Parser,
 * which cuts it into lines, takes the version from the first and sends later ones to the header or
 * entry method that fits. What those read goes straight into the caller's Manifest, which
 * parseManifest clears again on failure. The order is part of the format: version line, header
 * lines, entries, end line. isPatchFilePath decides which file paths an entry may carry.
 */
#include "archive/patch_manifest.h"

#include <charconv>

#include "archive/names.h"

namespace {

constexpr std::string_view kFirstLineV1 = "repack patch 1";
constexpr std::string_view kFirstLineV2 = "repack patch 2";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// What to do about a manifest that cannot be read: it did not arrive
// whole, or an editor changed it.
constexpr std::string_view kGetAgain = " (get the patch again)";

// Sixteen digits of four bits fill each 64-bit half exactly, the first sixteen going to halves[0].
// *f is set only once all 32 digits are read, so a refused text leaves it as it was.
bool parseFingerprint(std::string_view text, Fingerprint* f) {
  if (text.size() != 32) return false;
  uint64_t halves[2] = {0, 0};
  for (size_t i = 0; i < 32; ++i) {
    const char c = text[i];
    // Capital letters are refused too: a fingerprint has one spelling only.
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return false;
    halves[i / 16] = halves[i / 16] << 4 | static_cast<uint64_t>(digit);
  }
  *f = {halves[0], halves[1]};
  return true;
}

bool parseNumber(std::string_view text, int64_t* number) {
  // Twelve digits at most, so 999999999999 is the largest number and the value cannot overflow an
  // int64_t.
  if (text.empty() || text.size() > 12) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *number);
  // from_chars stops at the first character that is no digit, so "12x" is refused by the test of
  // end; it also reads a minus sign, hence the test for a negative number.
  return error == std::errc() && end == text.data() + text.size() && *number >= 0;
}

// The fields of a line, split at tabs.
std::vector<std::string_view> fieldsOf(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (size_t tab; (tab = line.find('\t', start)) != std::string_view::npos; start = tab + 1) {
    fields.push_back(line.substr(start, tab - start));
  }
  // What follows the last tab is a field even when empty, so the result holds at least one and
  // callers may read fields[0] unchecked.
  fields.push_back(line.substr(start));
  return fields;
}

// A name or title as a field: escaped as --list escapes names, a blank at
// its end too, which a reader would take for an editor's, and where the
// text is no UTF-8 every byte beyond ASCII, so that the manifest is UTF-8
// an editor keeps as it is.
std::string fieldOf(const std::string& text) {
  std::string out;
  // Decided once for the whole text: a single bad byte has every byte beyond ASCII escaped, also
  // those that would form valid characters by themselves.
  const bool utf8 = isUtf8Text(text);
  for (char c : escapeName(text, true)) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x80 || utf8) {
      out += c;
      continue;
    }
    appendByteInHex("\\x", b, &out);
  }
  // The reader's trimmed() drops blanks at a line's end, and a name or title is the last field of
  // its line. A name ending in two blanks therefore ends in \x20\x20 instead, and comes back
  // whole.
  size_t blanks = 0;
  while (blanks < out.size() && out[out.size() - 1 - blanks] == ' ') ++blanks;
  out.resize(out.size() - blanks);
  for (size_t i = 0; i < blanks; ++i) out += "\\x20";
  return out;
}

// The line without what an editor may leave at its end: a CR, spaces and
// tabs after the last field.
std::string_view trimmed(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
    line.remove_suffix(1);
  }
  return line;
}

// Reads one manifest and is used for one text only, since the line number and both flags carry
// over from line to line. The Manifest belongs to the caller and may be half filled when an error
// is returned.
class Parser {
 public:
  explicit Parser(Manifest* manifest) : manifest_(manifest) {}

  Status parse(std::string_view text);

 private:
  Status line(std::string_view line);
  Status header(const std::vector<std::string_view>& fields);
  Status entryV1(const std::vector<std::string_view>& fields);
  Status entryV2(const std::vector<std::string_view>& fields);
  // Names the line being read, so it is right only while parse() has that line in hand.
  Status bad(const std::string& why) const {
    return Status::Error(Status::Code::Corrupt,
                         "its line " + std::to_string(number_) + " " + why + std::string(kGetAgain));
  }

  Manifest* manifest_;
  size_t number_ = 0;
  bool ended_ = false;
  // Set by the first entry line of version 2; header lines are refused from then on.
  bool headerDone_ = false;
};

Status Parser::parse(std::string_view text) {
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    text.remove_prefix(kByteOrderMark.size());
  }
  // After a last line without a line end, at is one past the size, which ends the loop as well. A
  // text that does end in a newline gives no extra empty line.
  for (size_t at = 0; at < text.size();) {
    size_t newline = text.find('\n', at);
    const bool last = newline == std::string_view::npos;
    if (last) newline = text.size();
    ++number_;
    const std::string_view l = trimmed(text.substr(at, newline - at));
    // An editor may drop the last line end; any other line without one
    // was cut.
    if (last && !ended_ && l.substr(0, 4) != "end ") {
      return bad("is cut short: the manifest ends inside it");
    }
    Status s = line(l);
    if (!s.ok()) return s;
    at = newline + 1;
  }
  if (number_ == 0) {
    return Status::Error(Status::Code::Corrupt, "it is empty" + std::string(kGetAgain));
  }
  // A cut exactly between two lines leaves only whole lines behind, so the missing end line is the
  // one sign of it.
  if (!ended_) {
    return Status::Error(Status::Code::Corrupt, "it is cut short: no end line follows its line " +
                                                    std::to_string(number_) +
                                                    std::string(kGetAgain));
  }
  return Status::Ok();
}

Status Parser::line(std::string_view line) {
  if (ended_) {
    if (line.empty()) return Status::Ok();
    return bad("follows the end line");
  }
  // The version must be known before any other line, as it decides how entry lines are split up.
  if (number_ == 1) {
    if (line == kFirstLineV1) {
      manifest_->version = 1;
      return Status::Ok();
    }
    if (line == kFirstLineV2) {
      manifest_->version = 2;
      return Status::Ok();
    }
    // Both known versions were compared above, so a line with this beginning names some other one;
    // it gets its own advice, since fetching the same patch again would not help.
    if (line.substr(0, 13) == "repack patch ") {
      return Status::Error(
          Status::Code::Corrupt,
          "its line 1 is \"" + escapeName(std::string(line), true) +
              "\": a manifest of a later version of repack (get a later repack to apply it)");
    }
    return Status::Error(Status::Code::Corrupt,
                         "its line 1 is not \"repack patch 2\": this is no manifest of repack");
  }
  // Tested before the line is split, for both versions: a version 1 entry begins with a hex
  // fingerprint and so cannot be taken for this line.
  if (line.substr(0, 4) == "end ") {
    int64_t count = 0;
    const std::string_view counted = line.substr(4);
    if (!parseNumber(counted, &count) ||
        count != static_cast<int64_t>(manifest_->entries.size())) {
      const size_t n = manifest_->entries.size();
      return bad("counts " + escapeName(std::string(counted), true) + " entries, and " +
                 std::to_string(n) + (n == 1 ? " line lists one" : " lines list one"));
    }
    ended_ = true;
    return Status::Ok();
  }
  const std::vector<std::string_view> fields = fieldsOf(line);
  if (manifest_->version == 1) return entryV1(fields);
  if (fields[0] == "entry") {
    headerDone_ = true;
    return entryV2(fields);
  }
  if (headerDone_) return bad("is no entry's line: it does not begin with \"entry\"");
  return header(fields);
}

// Header lines may come in any order, and one that is absent leaves its default, such as length -1
// for an archive that is not recorded.
Status Parser::header(const std::vector<std::string_view>& fields) {
  PatchSource& source = manifest_->source;
  if (fields[0] == "archive") {
    int64_t length = 0;
    if (fields.size() != 3 || !parseNumber(fields[1], &length) ||
        !parseFingerprint(fields[2], &source.index)) {
      return bad("is no archive line: \"archive\", a length and a fingerprint");
    }
    source.length = length;
    return Status::Ok();
  }
  if (fields[0] == "code page") {
    int64_t page = 0;
    if (fields.size() != 2 || !parseNumber(fields[1], &page) || page > 65535) {
      return bad("is no code page line: \"code page\" and a number");
    }
    source.codePage = static_cast<int>(page);
    return Status::Ok();
  }
  if (fields[0] == "title") {
    if (fields.size() != 2 || !unescapeName(fields[1], &source.title)) {
      return bad("is no title line: \"title\" and the title, written as --list writes names");
    }
    return Status::Ok();
  }
  return bad("is none of the lines a manifest holds");
}

// The fields are original, original size, new data, size and name. The entry keeps occurrence 0
// and an empty file, which tells that its data is to be found by name.
Status Parser::entryV1(const std::vector<std::string_view>& fields) {
  if (fields.size() != 5) {
    return bad("has " + std::to_string(fields.size()) + " fields where an entry's line has 5");
  }
  PatchedEntry e;
  if (!parseFingerprint(fields[0], &e.original) || !parseFingerprint(fields[2], &e.data)) {
    return bad("holds a fingerprint that is not 32 lowercase hex digits");
  }
  if (!parseNumber(fields[1], &e.originalSize) || !parseNumber(fields[3], &e.size)) {
    return bad("holds a size that is not a number of bytes");
  }
  if (fields[4].empty() || !unescapeName(fields[4], &e.name)) {
    return bad("holds a name that is not written as --list writes names");
  }
  manifest_->entries.push_back(std::move(e));
  return Status::Ok();
}

Status Parser::entryV2(const std::vector<std::string_view>& fields) {
  if (fields.size() != 8) {
    return bad("has " + std::to_string(fields.size()) + " fields where an entry's line has 8");
  }
  PatchedEntry e;
  int64_t occurrence = 0;
  // The upper bound also keeps the cast to int below from losing anything.
  if (!parseNumber(fields[1], &occurrence) || occurrence > 1000000) {
    return bad("holds an occurrence that is no record's (a number from 0 to 1000000)");
  }
  e.occurrence = static_cast<int>(occurrence);
  if (!parseNumber(fields[2], &e.originalSize) || !parseNumber(fields[4], &e.size)) {
    return bad("holds a size that is not a number of bytes");
  }
  if (e.size == 0) return bad("gives its entry no data: a run never empties an entry");
  if (!parseFingerprint(fields[3], &e.original) || !parseFingerprint(fields[5], &e.data)) {
    return bad("holds a fingerprint that is not 32 lowercase hex digits");
  }
  // Copied, because the fields are views into the text being parsed, which the entry may outlive.
  e.file = std::string(fields[6]);
  if (!isPatchFilePath(e.file)) {
    return bad("holds a file path that does not stay inside the patch's gameFiles/ folder");
  }
  if (fields[7].empty() || !unescapeName(fields[7], &e.name)) {
    return bad("holds a name that is not written as --list writes names");
  }
  manifest_->entries.push_back(std::move(e));
  return Status::Ok();
}

}  // namespace

std::string encodeManifest(const Manifest& manifest) {
  const PatchSource& source = manifest.source;
  std::string out = std::string(kFirstLineV2) + "\n";
  if (source.length >= 0) {  // known: a manifest read without it is written without it
    out += "archive\t" + std::to_string(source.length) + "\t" + source.index.hex() + "\n";
  }
  out += "code page\t" + std::to_string(source.codePage) + "\n";
  // An empty title has to be left out: trimmed() would take the tab from its line, and header()
  // refuses a title line with one field.
  if (!source.title.empty()) out += "title\t" + fieldOf(source.title) + "\n";
  for (const PatchedEntry& e : manifest.entries) {
    // The file path goes out unescaped, so it must be one that isPatchFilePath accepts; a tab in
    // it would shift the fields after it.
    out += "entry\t" + std::to_string(e.occurrence) + "\t" + std::to_string(e.originalSize) +
           "\t" + e.original.hex() + "\t" + std::to_string(e.size) + "\t" + e.data.hex() + "\t" +
           e.file + "\t" + fieldOf(e.name) + "\n";
  }
  return out + "end " + std::to_string(manifest.entries.size()) + "\n";
}

Status parseManifest(std::string_view text, Manifest* manifest) {
  *manifest = Manifest{};
  Status s = Parser(manifest).parse(text);
  if (!s.ok()) *manifest = Manifest{};
  return s;
}

bool isPatchFilePath(std::string_view path) {
  if (path.substr(0, kGameFiles.size()) != kGameFiles || !isUtf8Text(path)) return false;
  // start may equal the size, so that a path ending in '/' yields an empty last component and is
  // refused. "gameFiles/a//b" fails in the same way at its middle.
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view component = path.substr(start, end - start);
    if (component.empty() || component == "." || component == "..") return false;
    start = end + 1;
  }
  for (const char c : path) {
    const unsigned char b = static_cast<unsigned char>(c);
    // A backslash separates folders on Windows and a colon can name a drive or stream there, so
    // neither may pass on any system.
    if (b < 0x20 || b == 0x7F || std::string_view("\\:*?\"<>|").find(c) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}
