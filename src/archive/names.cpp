#include "archive/names.h"

#include "archive/file.h"

bool isSafeName(std::string_view name) {
  size_t start = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && name[i] == '\0') return false;
    if (i == name.size() || name[i] == '/' || name[i] == '\\') {
      if (i - start == 2 && name[start] == '.' && name[start + 1] == '.') return false;
      start = i + 1;
    }
  }
  return true;
}

std::string escapeName(const std::string& name, bool escapeBackslash) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F || (escapeBackslash && b == '\\')) {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

std::string unsafeNameWarning(const std::string& name) {
  return "skipped the entry \"" + shownName(name, true) +
         "\": its name holds a NUL byte or a \"..\" component";
}

Status findReplacement(std::string_view name, std::string* sourcePath, Lookup* found) {
  sourcePath->assign(kGameFiles);
  sourcePath->append(name);
  *found = Lookup::UnsafeName;
  if (!isSafeName(name)) return Status::Ok();
  PathKind kind = PathKind::Absent;
  Status s = lookUp(*sourcePath, &kind);
  switch (kind) {
    case PathKind::Absent:
      *found = Lookup::Absent;
      break;
    case PathKind::DanglingLink:
      *found = Lookup::DanglingLink;
      break;
    case PathKind::Unnameable:
      *found = Lookup::Unnameable;
      break;
    case PathKind::Present:
      *found = Lookup::Found;
      break;
  }
  return s;
}

std::string shownName(const std::string& name, bool escapeBackslash) {
  return escapeName(nameAsText(name), escapeBackslash);
}

std::string withOutcome(const std::string& message, const std::string& shown,
                        const std::string& outcome, const std::string& namedOutcome) {
  const bool named =
      message.compare(0, shown.size(), shown) == 0 && message.compare(shown.size(), 1, ":") == 0;
  return message + "; " + (named ? outcome : namedOutcome);
}
