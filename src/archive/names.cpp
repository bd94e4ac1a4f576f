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

Status ReplacementScan::find(std::string_view name, std::string* sourcePath, Lookup* found) {
  // Long paths take the lookup's own way (its limits, Windows' \\?\ form);
  // on Windows so do names beyond ASCII, which the code page reads.
  bool listable = isSafeName(name) && name.size() + kGameFiles.size() <= 240;
#ifdef _WIN32
  for (char c : name) listable = listable && static_cast<unsigned char>(c) < 0x80;
#endif
  size_t leaf = name.size();
  while (leaf > 0 && !isPathSeparator(name[leaf - 1])) --leaf;
  if (listable && FolderListing::comparable(name.substr(leaf))) {
    const ListedFolder& dir = folder(name.substr(0, leaf));
    FolderListing::Answer answer = FolderListing::Answer::Ask;
    if (dir.listed && !dir.exists) answer = FolderListing::Answer::Absent;
    if (dir.listed && dir.exists) answer = dir.listing.answer(name.substr(leaf));
    if (answer != FolderListing::Answer::Ask) {
      sourcePath->assign(kGameFiles);
      sourcePath->append(name);
      *found = answer == FolderListing::Answer::Absent ? Lookup::Absent : Lookup::Found;
      return Status::Ok();
    }
  }
  return findReplacement(name, sourcePath, found);
}

const ReplacementScan::ListedFolder& ReplacementScan::folder(std::string_view dir) {
  auto it = folders_.find(std::string(dir));
  if (it != folders_.end()) return *it->second;
  auto made = std::make_unique<ListedFolder>();
  // A folder that its parent's listing shows is not there is not listed.
  bool knownAbsent = false;
  if (!dir.empty()) {
    size_t start = dir.size() - 1;
    while (start > 0 && !isPathSeparator(dir[start - 1])) --start;
    const ListedFolder& parent = folder(dir.substr(0, start));
    knownAbsent =
        parent.listed &&
        (!parent.exists || parent.listing.answer(dir.substr(start, dir.size() - 1 - start)) ==
                               FolderListing::Answer::Absent);
  }
  if (knownAbsent) {
    made->listed = true;
  } else {
    std::string path(kGameFiles);
    path.append(dir);
    path.pop_back();  // the separator, or gameFiles/'s own
    made->listed = made->listing.list(path, &made->exists).ok();
  }
  return *folders_.emplace(std::string(dir), std::move(made)).first->second;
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
