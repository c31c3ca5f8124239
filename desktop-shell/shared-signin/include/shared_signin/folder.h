// The per-user sign-in folder that every app sharing the sign-in finds by the same rule, the
// device lock in it, the signed-out mark, and the wall clock the sign-in code uses.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shared_signin/result.h"

namespace shared_signin {

inline constexpr std::string_view kLockFileName = "device.lock";
inline constexpr std::string_view kMarkFileName = "signed-out-at";
inline constexpr std::chrono::milliseconds kLockTimeout{3000};
inline constexpr std::chrono::milliseconds kLockPollInterval{40};
inline constexpr std::chrono::seconds kLockStaleAfter{20};

// The sign-in folder: TELIV_SIGNIN_DIR when set and not empty (used as it is), else
// "teliv-signin-" + 8 hex digits of the HOME hash inside XDG_RUNTIME_DIR (when set and not
// empty) or the system's temporary folder. Never fails; creates nothing.
std::filesystem::path signin_dir();

// "teliv-signin-" + the low 32 bits of 64-bit FNV-1a over `home` (nullopt: no bytes hashed).
std::string signin_dir_name(std::optional<std::string_view> home);

// Wall clock in whole ms since the Unix epoch; 0 for a clock set before the epoch.
std::int64_t now_ms();

// The signed-out mark in `dir`, 0 when it is absent or unusable, and also when `dir` is refused
// as make_private_dir refuses it (a mark planted in a shared temporary folder), which is logged
// as there.
std::int64_t read_signed_out_at(const std::filesystem::path& dir);

// The mark's text rule: white space around an optional sign and decimal digits within int64;
// anything else is 0.
std::int64_t parse_signed_out_at(std::string_view text);

// Creates `dir` with its missing parents, each new folder private to the user (0700), and
// checks that `dir` is a folder of this user's own. A symbolic link at `dir` is followed only
// when this user or root owns it and it leads to a folder of this user's own that no other user
// can write. On failure answers the reason (or the system's error text) and logs a
// "[teliv-signin] " line naming the folder and the reason; the same line is not logged again
// until the folder was usable or what is wrong with it changed.
Result<void> make_private_dir(const std::filesystem::path& dir);

// A lock file is stale when `now` is not before its modification time and lies strictly more
// than 20 s after it.
bool lock_is_stale(std::chrono::system_clock::time_point modified,
                   std::chrono::system_clock::time_point now);

class DeviceLock;
// A held lock, none when the time-out passed, or the system's error text.
using LockAttempt = Result<std::optional<DeviceLock>>;

// The device lock: the existence of `device.lock` in the sign-in folder is the lock. Move-only;
// dropping a held lock removes the file.
class DeviceLock {
 public:
  // Creates the folder, then tries to create the lock file (create-new, never through a
  // symbolic link), taking over a stale one at once and polling every 40 ms until `timeout`.
  static LockAttempt acquire(const std::filesystem::path& dir, std::chrono::milliseconds timeout);

  DeviceLock(DeviceLock&& other) noexcept;
  DeviceLock& operator=(DeviceLock&& other) noexcept;
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;
  ~DeviceLock();

  const std::filesystem::path& lock_path() const { return lock_path_; }
  bool held() const { return held_; }
  // Removes the lock file (a failure is ignored) and clears `held`. Done by the destructor too.
  void release();

 private:
  explicit DeviceLock(std::filesystem::path lock_path) : lock_path_(std::move(lock_path)), held_(true) {}
  std::filesystem::path lock_path_;
  bool held_ = false;
};

}  // namespace shared_signin
