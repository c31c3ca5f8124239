// The system's temporary folder and folders of the user's own inside it.
//
// The temporary folder is shared by every user of the machine, so a folder the shell keeps
// downloads in must be one that nobody else can create in advance, swap for a link, or fill:
// PrivateDir checks ownership and mode once through an open descriptor and then reaches the
// files only relative to that descriptor, never following a link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_identity.h"
#include "platform/result.h"
#include "platform/unique_fd.h"

namespace platform {

// $TMPDIR when it names an absolute folder, else /tmp.
std::filesystem::path temp_dir();

// A name that can only be an entry directly inside a folder: not empty, "." or "..", and holding
// no "/" or NUL.
bool is_plain_name(std::string_view name);

// Makes a fresh folder (mode 0700) inside the folder open as `dir_fd`, named `prefix` followed
// by random letters and digits, and answers its name. Nothing that stood there is reused.
Result<std::string> make_fresh_folder_at(int dir_fd, const std::string& prefix);

// Why a folder was not opened as a private one.
struct FolderError {
  enum class Kind {
    kSystem,       // the system's refusal (a missing folder, say)
    kReplaceable,  // unsafe: its parent lets other users rename it away
    kNotOurs,      // unsafe: a symbolic link, not a folder, or a folder of another user
  };
  Kind kind = Kind::kSystem;
  // What the page sees: the system's error text, or "unsafe download folder <dir>: <why>".
  std::string text;

  bool unsafe() const { return kind != Kind::kSystem; }
  operator Error() const& { return Error{text}; }
  operator Error() && { return Error{std::move(text)}; }
};

class PrivateDir {
 public:
  // Opens the folder `dir`; with `create` it is made (mode 0700, missing parents with the
  // default mode) when absent. A folder of the user's own that others may enter is closed to
  // them (mode 0700, set through the open descriptor). Refused as unsafe: a symbolic link,
  // something other than a folder, a folder of another user, and a folder whose parent lets
  // other users rename it away.
  static Result<PrivateDir, FolderError> open(const std::filesystem::path& dir, bool create);
  // As open(dir, true); but when what stands at `dir` cannot be ours (FolderError::kNotOurs,
  // e.g. planted in a shared temporary folder), a fresh folder of this process made with
  // mkdtemp beside it ("<dir>-XXXXXX"), the same one on later calls for as long as it can be
  // opened.
  static Result<PrivateDir, FolderError> open_or_fallback(const std::filesystem::path& dir);

  const std::filesystem::path& path() const { return path_; }
  // The folder's identity, through its descriptor.
  std::optional<FileIdentity> identity() const { return identity_of_fd(fd_.get()); }

  // Creates the file `name` (mode 0600) or empties it, and closes it at once; answers the
  // identity of the file created.
  Result<FileIdentity> create_file(const std::string& name) const;
  // Opens the existing file `name` for appending; it is not created.
  Result<UniqueFd> open_append(const std::string& name) const;
  // The size of the regular file `name`; a link or anything but a regular file is an error.
  Result<std::uint64_t> file_size(const std::string& name) const;
  // Deletes the file `name`; false when that failed.
  bool remove(const std::string& name) const;
  // Deletes the empty folder `name`; false when that failed.
  bool remove_folder(const std::string& name) const;

  // A fresh folder inside this one (mode 0700, a random name after `prefix`), opened and
  // checked as open() does.
  Result<PrivateDir> make_subfolder(const std::string& prefix) const;
  // Renames the file `name` into `to`, keeping its name; without `replace` a file of that name
  // in `to` is left alone and the move fails.
  Result<void> move_file(const std::string& name, const PrivateDir& to, bool replace) const;
  // Moves the regular file `name` into a fresh folder of its own made inside this one (named
  // kTakenPrefix and random letters), so that nothing reaching this folder's files by name can
  // change or delete it any more; answers that folder. The file and that folder are remembered
  // in shell_downloads().
  Result<PrivateDir> take_file(const std::string& name) const;

  // Start of the names of the folders take_file makes. They have no installer's ending, which
  // every download's name has, so the two never clash.
  static constexpr const char* kTakenPrefix = "taken-";

 private:
  PrivateDir(std::filesystem::path path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

  std::filesystem::path path_;
  UniqueFd fd_;
};

// A fresh folder of the user's own in the temporary folder (mode 0700), deleted with what it
// holds when the object goes.
class ScratchDir {
 public:
  static Result<ScratchDir> create(const std::string& prefix);
  ScratchDir(ScratchDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  ScratchDir& operator=(ScratchDir&&) = delete;
  ScratchDir(const ScratchDir&) = delete;
  ~ScratchDir();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit ScratchDir(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace platform
