// Files and folders known by what they are (device and inode number), not by a path: a hard
// link, a rename, a symbolic link, a /proc path and a bind mount all reach the same identity.
#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace platform {

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  // When the inode was made, in nanoseconds since the epoch; 0 where the file system keeps no
  // such time. An inode number freed and given to a new file then names another identity.
  std::int64_t birth_ns = 0;
  friend auto operator<=>(const FileIdentity&, const FileIdentity&) = default;
};

// What `path` names, symbolic links followed; none when it cannot be reached.
std::optional<FileIdentity> identity_of(const std::filesystem::path& path);
// What the open descriptor `fd` refers to.
std::optional<FileIdentity> identity_of_fd(int fd);
// The entry `name` of the folder open as `dir_fd` itself, a symbolic link not followed.
std::optional<FileIdentity> identity_at(int dir_fd, const char* name);
// The same when that entry is a regular file (read in one look, with its identity); none otherwise.
std::optional<FileIdentity> regular_file_at(int dir_fd, const char* name);

// Files and folders remembered by identity; thread-safe.
class FileRegistry {
 public:
  void remember_file(FileIdentity file);
  void remember_folder(FileIdentity folder);
  bool holds_file(FileIdentity file) const;
  std::vector<FileIdentity> folders() const;

 private:
  mutable std::mutex mutex_;
  std::set<FileIdentity> files_;
  std::set<FileIdentity> folders_;
};

// Every file the shell or its web engine downloaded in this run (wherever it has been moved or
// linked to since) and every folder the shell kept downloads in. Nothing is forgotten, not even
// when the file is gone.
FileRegistry& shell_downloads();

}  // namespace platform
