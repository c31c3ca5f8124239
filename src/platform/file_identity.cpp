#include "platform/file_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace platform {

namespace {

std::optional<FileIdentity> statx_identity(int dir_fd, const char* path, int flags, bool regular_only = false) {
  struct statx st;
  if (::statx(dir_fd, path, flags | AT_STATX_SYNC_AS_STAT, STATX_TYPE | STATX_INO | STATX_BTIME, &st) != 0)
    return std::nullopt;
  if (regular_only && !S_ISREG(st.stx_mode)) return std::nullopt;
  FileIdentity id{makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino, 0};
  if (st.stx_mask & STATX_BTIME)
    id.birth_ns = std::int64_t{st.stx_btime.tv_sec} * 1'000'000'000 + st.stx_btime.tv_nsec;
  return id;
}

}  // namespace

std::optional<FileIdentity> identity_of(const std::filesystem::path& path) {
  if (path.empty()) return std::nullopt;
  return statx_identity(AT_FDCWD, path.c_str(), 0);
}

std::optional<FileIdentity> identity_of_fd(int fd) { return statx_identity(fd, "", AT_EMPTY_PATH); }

std::optional<FileIdentity> identity_at(int dir_fd, const char* name) {
  return statx_identity(dir_fd, name, AT_SYMLINK_NOFOLLOW);
}

std::optional<FileIdentity> regular_file_at(int dir_fd, const char* name) {
  return statx_identity(dir_fd, name, AT_SYMLINK_NOFOLLOW, true);
}

void FileRegistry::remember_file(FileIdentity file) {
  std::lock_guard lock(mutex_);
  files_.insert(file);
}

void FileRegistry::remember_folder(FileIdentity folder) {
  std::lock_guard lock(mutex_);
  folders_.insert(folder);
}

bool FileRegistry::holds_file(FileIdentity file) const {
  std::lock_guard lock(mutex_);
  return files_.contains(file);
}

std::vector<FileIdentity> FileRegistry::folders() const {
  std::lock_guard lock(mutex_);
  return {folders_.begin(), folders_.end()};
}

FileRegistry& shell_downloads() {
  static FileRegistry registry;
  return registry;
}

}  // namespace platform
