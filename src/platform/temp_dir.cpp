#include "platform/temp_dir.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <system_error>
#include <utility>

#include "platform/process.h"
#include "platform/system_text.h"

namespace platform {

namespace fs = std::filesystem;

fs::path temp_dir() {
  const char* dir = std::getenv("TMPDIR");
  if (dir && dir[0] == '/') return fs::path(dir);
  return fs::path("/tmp");
}

bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         !holds_nul(name);
}

Result<std::string> make_fresh_folder_at(int dir_fd, const std::string& prefix) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix;
    for (int i = 0; i < 12; ++i) name.push_back(kLetters[random() % (sizeof kLetters - 1)]);
    if (::mkdirat(dir_fd, name.c_str(), 0700) == 0) return name;
    if (errno != EEXIST) return error(os_error_text(errno));
  }
  return error(os_error_text(EEXIST));
}

namespace {

using FolderResult = Result<PrivateDir, FolderError>;

FolderError unsafe(FolderError::Kind kind, const fs::path& dir, const char* why) {
  return FolderError{kind, "unsafe download folder " + dir.string() + ": " + why};
}

FolderError system_refusal(int err) { return FolderError{FolderError::Kind::kSystem, os_error_text(err)}; }

bool ours_or_root(uid_t uid) { return uid == ::geteuid() || uid == 0; }

// Another user could rename our folder away and put their own in its place when the parent is
// theirs, or writable by others without the sticky bit.
Result<void, FolderError> check_parent(const fs::path& dir) {
  fs::path parent = dir.parent_path();
  struct stat st;
  if (::stat(parent.c_str(), &st) != 0) return system_refusal(errno);
  bool shared_writable = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  if (!ours_or_root(st.st_uid) || (shared_writable && !(st.st_mode & S_ISVTX)))
    return unsafe(FolderError::Kind::kReplaceable, dir, "other users can replace it");
  return {};
}

Result<void> usable_name(const std::string& name) {
  if (holds_nul(name)) return error(nul_refusal("file name"));
  if (!is_plain_name(name)) return error(os_error_text(EINVAL));
  return {};
}

// A folder of ours that others may enter is closed to them through the descriptor, so the
// mode cannot be changed on something else put in its place.
Result<void, FolderError> check_opened(int fd, const fs::path& dir) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return system_refusal(errno);
  if (!S_ISDIR(st.st_mode)) return unsafe(FolderError::Kind::kNotOurs, dir, "it is not a folder");
  if (st.st_uid != ::geteuid()) return unsafe(FolderError::Kind::kNotOurs, dir, "it belongs to another user");
  if ((st.st_mode & 07077) != 0 && ::fchmod(fd, 0700) != 0) return system_refusal(errno);
  return {};
}

}  // namespace

FolderResult PrivateDir::open(const fs::path& dir, bool create) {
  if (create) {
    std::error_code ec;
    fs::create_directories(dir.parent_path(), ec);
    if (ec) return system_refusal(ec.value());
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return system_refusal(errno);
  }
  if (auto parent = check_parent(dir); !parent) return std::move(parent).take_error();

  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    struct stat st;
    if (err == ELOOP || (::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)))
      return unsafe(FolderError::Kind::kNotOurs, dir, "it is a symbolic link");
    if (err == ENOTDIR) return unsafe(FolderError::Kind::kNotOurs, dir, "it is not a folder");
    return system_refusal(err);
  }
  UniqueFd owned(fd);
  if (auto checked = check_opened(fd, dir); !checked) return std::move(checked).take_error();
  return PrivateDir(dir, std::move(owned));
}

FolderResult PrivateDir::open_or_fallback(const fs::path& dir) {
  auto opened = open(dir, true);
  if (opened || opened.failure().kind != FolderError::Kind::kNotOurs) return opened;

  static std::mutex mutex;
  static std::map<fs::path, fs::path> fallbacks;  // the wanted folder -> this process's own
  std::lock_guard lock(mutex);
  if (auto known = fallbacks.find(dir); known != fallbacks.end()) {
    if (auto reopened = open(known->second, false)) return reopened;
    fallbacks.erase(known);
  }
  std::string pattern = dir.string() + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return system_refusal(errno);
  auto fresh = open(pattern, false);
  if (fresh) fallbacks.emplace(dir, pattern);
  return fresh;
}

Result<FileIdentity> PrivateDir::create_file(const std::string& name) const {
  if (auto usable = usable_name(name); !usable) return std::move(usable).take_error();
  int fd = ::openat(fd_.get(), name.c_str(),
                    O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return error(os_error_text(errno));
  UniqueFd file(fd);
  auto identity = identity_of_fd(file.get());
  if (!identity) return error(os_error_text(errno));
  if (auto closed = file.close(); !closed) return std::move(closed).take_error();
  return *identity;
}

Result<UniqueFd> PrivateDir::open_append(const std::string& name) const {
  if (auto usable = usable_name(name); !usable) return std::move(usable).take_error();
  int fd = ::openat(fd_.get(), name.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return error(os_error_text(errno));
  return UniqueFd(fd);
}

Result<std::uint64_t> PrivateDir::file_size(const std::string& name) const {
  if (auto usable = usable_name(name); !usable) return std::move(usable).take_error();
  struct stat st;
  if (::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return error(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return error(os_error_text(EINVAL));
  return static_cast<std::uint64_t>(st.st_size);
}

bool PrivateDir::remove(const std::string& name) const {
  return is_plain_name(name) && ::unlinkat(fd_.get(), name.c_str(), 0) == 0;
}

Result<PrivateDir> PrivateDir::make_subfolder(const std::string& prefix) const {
  auto name = make_fresh_folder_at(fd_.get(), prefix);
  if (!name) return std::move(name).take_error();
  int fd = ::openat(fd_.get(), name->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return error(os_error_text(errno));
  UniqueFd owned(fd);
  fs::path path = path_ / *name;
  if (auto checked = check_opened(fd, path); !checked) return std::move(checked).take_error();
  return PrivateDir(path, std::move(owned));
}

Result<void> PrivateDir::move_file(const std::string& name, const PrivateDir& to, bool replace) const {
  if (!is_plain_name(name)) return error(os_error_text(EINVAL));
  unsigned flags = replace ? 0 : RENAME_NOREPLACE;
  if (::renameat2(fd_.get(), name.c_str(), to.fd_.get(), name.c_str(), flags) != 0)
    return error(os_error_text(errno));
  return {};
}

Result<PrivateDir> PrivateDir::take_file(const std::string& name) const {
  if (!is_plain_name(name)) return error(os_error_text(EINVAL));
  struct stat st;
  if (::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return error(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return error(os_error_text(EINVAL));
  auto own = make_subfolder(kTakenPrefix);
  if (!own) return own;
  // The file keeps its identity when it moves; it is remembered anyway, whatever wrote it.
  if (auto file = identity_at(fd_.get(), name.c_str())) shell_downloads().remember_file(*file);
  if (auto folder = own->identity()) shell_downloads().remember_folder(*folder);
  if (auto moved = move_file(name, *own, false); !moved) {
    (void)::unlinkat(fd_.get(), own->path().filename().c_str(), AT_REMOVEDIR);
    return std::move(moved).take_error();
  }
  return own;
}

bool PrivateDir::remove_folder(const std::string& name) const {
  return is_plain_name(name) && ::unlinkat(fd_.get(), name.c_str(), AT_REMOVEDIR) == 0;
}

Result<ScratchDir> ScratchDir::create(const std::string& prefix) {
  std::string pattern = (temp_dir() / (prefix + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return error(os_error_text(errno));
  return ScratchDir(fs::path(pattern));
}

ScratchDir::~ScratchDir() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

}  // namespace platform
