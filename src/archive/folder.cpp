// The platform-neutral half of a folder held open: its opens, moves and
// close, and each of its calls made through its file system.
#include "archive/folder.h"

#include <utility>

#include "archive/file_platform.h"
#include "archive/file_system.h"

Folder::~Folder() { close(); }

// The handle has one owner: other is left with kNoHandle, so its destructor closes nothing.
Folder::Folder(Folder&& other) noexcept
    : fs_(other.fs_),
      path_(std::move(other.path_)),
      final_(std::move(other.final_)),
      name_(std::move(other.name_)),
      handle_(std::exchange(other.handle_, kNoHandle)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    // Must come before fs_ is overwritten: the open handle has to be closed by the file system it
    // came from.
    close();
    fs_ = other.fs_;
    path_ = std::move(other.path_);
    final_ = std::move(other.final_);
    name_ = std::move(other.name_);
    handle_ = std::exchange(other.handle_, kNoHandle);
  }
  return *this;
}

void Folder::close() {
  // A folder never opened has a null fs_ but also kNoHandle, so this test keeps the null from
  // being used.
  if (handle_ != kNoHandle) fs_->close(*this);
  handle_ = kNoHandle;
}

Status Folder::openOrCreate(FileSystem& fs, const std::string& path) {
  close();
  fs_ = &fs;
  Status made = makeDirectories(fs, path);
  Status s = fs.openFolder(path, this);
  // A folder that opens is fine, whatever of its path could not be made.
  if (s.ok() || made.ok()) return s;
  // Both steps failed, and the failure to make the path is the one told, as the failed open may
  // merely follow from it.
  return made;
}

Status Folder::openChild(const std::string& component, std::string childName, Folder* child) const {
  // Closed while child still has its old fs_. child must not be this folder, whose handle would be
  // gone before the call below uses it.
  child->close();
  child->fs_ = fs_;
  return fs_->openChild(*this, component, std::move(childName), child);
}

Status Folder::contains(const std::string& name, bool* exists) const {
  // Here and in the calls below fs_ must be set, by openOrCreate or by the parent's openChild.
  return fs_->contains(*this, name, exists);
}

Status Folder::createFile(const std::string& name, File* file) const {
  file->close();
  // Set before the call and kept even if it fails; whatever file held was closed through its
  // former fs_.
  file->fs_ = fs_;
  return fs_->createIn(*this, name, file);
}

Status Folder::openFile(const std::string& name, File* file) const {
  file->close();
  file->fs_ = fs_;
  return fs_->openIn(*this, name, file);
}

Status Folder::removeLeftovers(const std::function<bool(const std::string&)>& isLeftover,
                               long* removed) const {
  return fs_->removeLeftovers(*this, isLeftover, removed);
}

Status Folder::renameNoReplace(const std::string& from, const std::string& to) const {
  return fs_->renameIn(*this, from, to);
}

Status Folder::renameAndClose(File& file, const std::string& from, const std::string& to) const {
  return fs_->renameAndClose(*this, file, from, to);
}

Status Folder::remove(const std::string& name) const { return fs_->removeIn(*this, name); }
