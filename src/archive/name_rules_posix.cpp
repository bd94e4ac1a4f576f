// The name rules of a POSIX system: a name is its bytes, unless the user
// chose a code page to read the names that are no UTF-8 in (iconv's).
#include "archive/name_rules_posix.h"

#include <errno.h>
#include <iconv.h>

#include <array>
#include <bitset>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Whether bytes are valid UTF-8 as Windows checks it: shortest forms only,
// no surrogates, nothing past U+10FFFF.
bool validUtf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    const size_t n = b >= 0xC2 && b < 0xE0 ? 2 : b >= 0xE0 && b < 0xF0 ? 3 : b >= 0xF0 && b < 0xF5 ? 4 : 0;
    if (n == 0 || i + n > bytes.size()) return false;
    uint32_t cp = b & (0x7Fu >> n);
    for (size_t k = 1; k < n; ++k) {
      const auto c = static_cast<unsigned char>(bytes[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = cp << 6 | (c & 0x3Fu);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n;
  }
  return true;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

class IconvCodePage final : public CodePage {
 public:
  IconvCodePage(iconv_t toUtf8, int number) : toUtf8_(toUtf8), number_(number) {
    std::string out;
    for (int b = 0x80; b < 256; ++b) {
      const char one = static_cast<char>(b);
      // A byte that begins a character of two is incomplete alone.
      lead_[static_cast<size_t>(b)] = convert({&one, 1}, &out) == EINVAL;
      doubleBytes_ = doubleBytes_ || lead_[static_cast<size_t>(b)];
    }
    for (int lead = 0x80; lead < 256; ++lead) {
      if (!lead_[static_cast<size_t>(lead)]) continue;
      for (int second = 1; second < 256; ++second) {
        const char two[2] = {static_cast<char>(lead), static_cast<char>(second)};
        pairs_[static_cast<size_t>(lead)][static_cast<size_t>(second)] =
            convert({two, 2}, &out) == 0 && codePoints(out) == 1;
      }
    }
  }
  ~IconvCodePage() override { iconv_close(toUtf8_); }
  IconvCodePage(const IconvCodePage&) = delete;
  IconvCodePage& operator=(const IconvCodePage&) = delete;

  bool isUtf8(std::string_view bytes) const override { return validUtf8(bytes); }
  bool hasDoubleBytes() const override { return doubleBytes_; }
  bool isLeadByte(unsigned char b) const override { return lead_[b]; }
  bool isCharacter(unsigned char lead, unsigned char second) const override {
    return pairs_[lead][second];
  }
  std::string utf8Of(std::string_view bytes) const override {
    std::string text;
    std::string part;
    while (!bytes.empty()) {
      size_t used = 0;
      const int err = convert(bytes, &part, &used);
      text += part;
      bytes.remove_prefix(used);
      if (err == 0) break;
      // A byte the code page does not map, or a lead byte with nothing
      // after it that makes a character: U+FFFD, and on after it.
      text += kReplacement;
      bytes.remove_prefix(1);
    }
    return text;
  }
  int number() const override { return number_; }

 private:
  // How many code points UTF-8 text holds.
  static size_t codePoints(const std::string& text) {
    size_t n = 0;
    for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
  }

  // bytes read into *text as far as the code page reads them (*used of
  // them): 0 where all were, else iconv's errno where it stopped (EILSEQ
  // for a byte it does not map, EINVAL for a character cut off at the
  // end). One conversion at a time: an iconv descriptor keeps state.
  int convert(std::string_view bytes, std::string* text, size_t* used = nullptr) const {
    std::lock_guard<std::mutex> lock(mutex_);
    iconv(toUtf8_, nullptr, nullptr, nullptr, nullptr);
    text->assign(bytes.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char* out = text->data();
    size_t outLeft = text->size();
    int err = 0;
    // Four bytes of UTF-8 a byte is more than any code page needs; E2BIG
    // is no reason to stop all the same.
    while (inLeft > 0) {
      if (iconv(toUtf8_, &in, &inLeft, &out, &outLeft) != static_cast<size_t>(-1)) continue;
      if (errno != E2BIG) {
        err = errno;
        break;
      }
      const size_t made = static_cast<size_t>(out - text->data());
      text->resize(text->size() * 2);
      out = text->data() + made;
      outLeft = text->size() - made;
    }
    text->resize(static_cast<size_t>(out - text->data()));
    if (used != nullptr) *used = bytes.size() - inLeft;
    return err;
  }

  iconv_t toUtf8_;
  int number_;
  bool doubleBytes_ = false;
  std::array<bool, 256> lead_{};
  std::vector<std::bitset<256>> pairs_ = std::vector<std::bitset<256>>(256);
  mutable std::mutex mutex_;
};

NameRules rules = NameRules::posix();
std::unique_ptr<CodePage> chosen;  // what rules reads in, once one was chosen

}  // namespace

Status openIconvCodePage(int number, std::unique_ptr<CodePage>* codePage) {
  const std::string digits = std::to_string(number);
  iconv_t cd = reinterpret_cast<iconv_t>(-1);
  if (number > 0) {
    for (const std::string& name : {"CP" + digits, "WINDOWS-" + digits}) {
      cd = iconv_open("UTF-8", name.c_str());
      if (cd != reinterpret_cast<iconv_t>(-1)) break;
    }
  }
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    return Status::Error(Status::Code::Usage, "--code-page " + digits + ": no such code page here");
  }
  *codePage = std::make_unique<IconvCodePage>(cd, number);
  return Status::Ok();
}

const NameRules& systemNameRules() { return rules; }

Status readNamesInCodePage(int number) {
  if (number == 0) {
    rules = NameRules::posix();
    chosen.reset();
    return Status::Ok();
  }
  std::unique_ptr<CodePage> codePage;
  Status s = openIconvCodePage(number, &codePage);
  if (!s.ok()) return s;
  // The rules point at the new code page before the old one goes.
  rules = NameRules::posixReading(*codePage);
  chosen = std::move(codePage);
  return Status::Ok();
}

const CodePage* namesCodePage() { return rules.codePage(); }

const CodePage* shiftJisReading() {
  static const std::unique_ptr<CodePage> shiftJis = [] {
    std::unique_ptr<CodePage> codePage;
    if (!openIconvCodePage(932, &codePage).ok()) codePage.reset();
    return codePage;
  }();
  return shiftJis.get();
}

// No table of Windows' case here (name_rules.h).
void upperCaseBeyondAscii(std::string*) {}

void appendNamePath(std::string_view name, std::string* path) {
  if (rules.readsAsUtf8(name)) {
    path->append(name);
  } else {
    path->append(rules.textOf(std::string(name)));
  }
}
