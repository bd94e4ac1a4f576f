// A folder's listing on POSIX systems: the kernel's getdents64, and the
// file system's word on whether its names compare byte for byte.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>

#include "archive/file_posix.h"
#include "archive/folder_listing.h"

namespace {

// File systems whose names compare byte for byte, as a listing does (unless
// a folder is set to fold case, which the folder's flags say). On any other
// (FAT, exFAT, NTFS, network and FUSE file systems, ZFS) a name may match a
// listed name of other bytes. *nameMax is the longest name it takes.
bool comparesBytes(int fd, size_t* nameMax) {
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0) return false;
  if (fs.f_namelen > 0) *nameMax = static_cast<size_t>(fs.f_namelen);
  switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
      break;
    default:
      return false;
  }
#ifndef FS_CASEFOLD_FL
  constexpr long FS_CASEFOLD_FL = 0x40000000;
#endif
  long flags = 0;
  if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
    // A file system that has no flags folds no case.
    return errno == ENOTTY || errno == EOPNOTSUPP || errno == EINVAL;
  }
  return (flags & FS_CASEFOLD_FL) == 0;
}

}  // namespace

Status FolderListing::listBySystem(const std::string& path, bool* exists, bool stamps) {
  *exists = false;
  names_.clear();
  keyBits_.clear();
  int fd = openAboveStdio(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Status::Ok();
    return posixError(path + ": cannot list the folder", errno);
  }
  // A folder that may be read but not searched: lookUp fails below it.
  if (faccessat(fd, ".", X_OK, AT_EACCESS) != 0) {
    const int err = errno;
    ::close(fd);
    return posixError(path + ": cannot search the folder", err);
  }
  nameMax_ = 255;
  certain_ = comparesBytes(fd, &nameMax_);
  // The kernel's own listing call: readdir's stream would cost three more
  // calls a folder (a stat and two fcntls).
  alignas(8) char buffer[32768];
  int err = 0;
  for (;;) {
    const ssize_t n = getdents64(fd, buffer, sizeof buffer);
    if (n < 0) err = errno;
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* d = reinterpret_cast<const struct dirent64*>(buffer + at);
      const bool plain = d->d_type == DT_REG || d->d_type == DT_DIR;
      Listed listed;
      if (plain) listed.spelling = d->d_name;
      listed.kind = d->d_type == DT_REG   ? Kind::File
                    : d->d_type == DT_DIR ? Kind::Folder
                                          : Kind::Other;
      // Relative to the folder: one name to resolve, not the whole path.
      // A file gone or turned into something else since it was listed is
      // left without one, and looked at by its path.
      struct stat st;
      if (stamps && d->d_type == DT_REG && fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISREG(st.st_mode)) {
        listed.stamped = true;
        listed.stamp = ::stampOf(st);
      }
      names_.emplace(d->d_name, std::move(listed));
      at += d->d_reclen;
    }
  }
  ::close(fd);
  noteKeys();
  if (err != 0) return posixError(path + ": cannot list the folder", err);
  *exists = true;
  return Status::Ok();
}

const FileStamp* FolderListing::stampOf(std::string_view component) const {
  if (!comparable(component)) return nullptr;
  const Listed* listed = find(component, component);
  return listed != nullptr && listed->stamped ? &listed->stamp : nullptr;
}

bool FolderListing::entries(std::vector<std::pair<std::string, Kind>>* out) const {
  out->clear();
  for (const auto& [name, listed] : names_) {
    if (name != "." && name != "..") out->emplace_back(name, listed.kind);
  }
  return true;
}

PathKind FolderListing::answer(std::string_view component) const {
  if (!comparable(component) || component.size() > nameMax_) return PathKind::Unknown;
  return answerFor(component, component);
}
