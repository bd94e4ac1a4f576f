// The platform-neutral half of a folder held open: its moves and close, and
// the test builds' fault seam in front of a rename inside it (nothing in
// the programs).
#include "archive/folder.h"

#include <utility>

#include "archive/file_platform.h"
#include "archive/seam.h"

Folder::~Folder() { close(); }

Folder::Folder(Folder&& other) noexcept
    : path_(std::move(other.path_)),
      final_(std::move(other.final_)),
      name_(std::move(other.name_)),
      handle_(std::exchange(other.handle_, kNoHandle)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    close();
    path_ = std::move(other.path_);
    final_ = std::move(other.final_);
    name_ = std::move(other.name_);
    handle_ = std::exchange(other.handle_, kNoHandle);
  }
  return *this;
}

void Folder::close() {
  if (handle_ != kNoHandle) closeHandle(handle_);
  handle_ = kNoHandle;
}

Status Folder::renameNoReplace(const std::string& from, const std::string& to) const {
  if (faults::hit(FileOp::Rename)) return injected(name_ + "/" + from, "cannot rename");
  return sysRename(from, to);
}
