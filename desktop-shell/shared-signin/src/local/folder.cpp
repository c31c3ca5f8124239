#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <system_error>

#include "os_error.h"
#include "shared_signin/folder.h"
#include "shared_signin/switch.h"
#include "shared_signin/text.h"

namespace shared_signin {
namespace {

std::optional<std::string_view> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

std::filesystem::path temp_folder() {
  std::error_code ec;
  auto path = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : path;
}

// The path without trailing separators, so that lstat looks at the folder itself.
std::string without_trailing_slashes(const std::filesystem::path& dir) {
  std::string s = dir.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s.empty() ? std::string(".") : s;
}

Result<void> make_dirs(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0) return {};
  int err = errno;
  if (err == EEXIST) return {};
  if (err != ENOENT) return fail(detail::os_error_text(err));
  const auto parent = std::filesystem::path(dir).parent_path();
  if (parent.empty() || parent == dir) return fail(detail::os_error_text(err));
  if (auto made = make_dirs(without_trailing_slashes(parent)); !made) return made;
  if (::mkdir(dir.c_str(), 0700) == 0) return {};
  err = errno;
  if (err == EEXIST) return {};
  return fail(detail::os_error_text(err));
}

enum class FolderState { Usable, Missing, Refused };

struct FolderCheck {
  FolderState state;
  std::string reason;  // why it is refused
};

FolderCheck refused(std::string reason) { return {FolderState::Refused, std::move(reason)}; }

// Whether `path` can hold the lock and the mark: a folder of this user's own. A link is followed
// when this user (or root) owns it, since the link's owner can re-point it at any time, and when
// it leads to a folder of this user's own that nobody else can write, so that no other user can
// plant a lock or a mark in it.
FolderCheck check_folder(const std::string& path) {
  const uid_t me = ::geteuid();
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {FolderState::Missing, {}};
    return refused(detail::os_error_text(errno));
  }
  if (!S_ISLNK(st.st_mode)) {
    if (!S_ISDIR(st.st_mode)) return refused("it is not a folder");
    if (st.st_uid != me) return refused("it belongs to another user");
    return {FolderState::Usable, {}};
  }
  if (st.st_uid != me && st.st_uid != 0) return refused("it is a link that another user owns");
  struct stat target{};
  if (::stat(path.c_str(), &target) != 0) {
    return refused("its link leads nowhere: " + detail::os_error_text(errno));
  }
  if (!S_ISDIR(target.st_mode)) return refused("its link leads to something that is not a folder");
  if (target.st_uid != me) return refused("its link leads to a folder of another user");
  if ((target.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return refused("its link leads to a folder that other users can write");
  }
  return {FolderState::Usable, {}};
}

// The path as one line of log text: control characters become "?".
std::string printable_path(std::string path) {
  for (char& c : path) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return path;
}

std::string refusal_line(const std::string& path, const std::string& reason) {
  return "sign-in folder " + printable_path(path) + " is refused: " + reason;
}

// The folder is looked at on every sign-in operation and every few seconds by the signed-out
// watch: what is wrong with it is logged once, and again only after it changed. An empty line
// means the folder is usable.
void log_once(std::string line) {
  // Never destroyed: the watch thread may still log while the process ends.
  static std::mutex& mutex = *new std::mutex;
  static std::string& last_logged = *new std::string;
  std::lock_guard<std::mutex> hold(mutex);
  if (line == last_logged) return;
  last_logged = std::move(line);
  if (!last_logged.empty()) signin_log(last_logged);
}

}  // namespace

std::string signin_dir_name(std::optional<std::string_view> home) {
  std::uint32_t h = 0x84222325u;
  if (home) {
    for (unsigned char b : *home) h = (h ^ b) * 0x1B3u;
  }
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(h));
  return std::string("teliv-signin-") + hex;
}

std::filesystem::path signin_dir() {
  if (auto forced = env_value("TELIV_SIGNIN_DIR"); forced && !forced->empty()) {
    return std::filesystem::path(std::string(*forced));
  }
  std::filesystem::path base;
  if (auto runtime = env_value("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) {
    base = std::string(*runtime);
  } else {
    base = temp_folder();
  }
  auto home = env_value("HOME");
  if (home && !is_valid_utf8(*home)) home.reset();
  return base / signin_dir_name(home);
}

std::int64_t now_ms() {
  timespec ts{};
  if (::clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return 0;
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

Result<void> make_private_dir(const std::filesystem::path& dir) {
  const std::string path = without_trailing_slashes(dir);
  if (auto made = make_dirs(path); !made) {
    log_once("sign-in folder " + printable_path(path) + " cannot be made: " + made.error());
    return made;
  }
  const FolderCheck check = check_folder(path);
  if (check.state == FolderState::Usable) {
    log_once("");
    return {};
  }
  const std::string reason =
      check.state == FolderState::Missing ? std::string("it is gone") : check.reason;
  log_once(refusal_line(path, reason));
  return fail(reason);
}

std::int64_t parse_signed_out_at(std::string_view text) {
  if (!is_valid_utf8(text)) return 0;
  text = trim_white_space(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  std::uint64_t magnitude = 0;
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (magnitude > (limit - digit) / 10) return 0;
    magnitude = magnitude * 10 + digit;
  }
  if (!negative) return static_cast<std::int64_t>(magnitude);
  return magnitude == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                                : -static_cast<std::int64_t>(magnitude);
}

std::int64_t read_signed_out_at(const std::filesystem::path& dir) {
  // A mark in a folder that is not this user's own (a folder planted in a shared temporary
  // folder, a link to a folder others can write) is not one of ours.
  const std::string folder = without_trailing_slashes(dir);
  const FolderCheck check = check_folder(folder);
  if (check.state == FolderState::Refused) {
    log_once(refusal_line(folder, check.reason));
    return 0;
  }
  if (check.state == FolderState::Missing) return 0;
  log_once("");
  const std::string file = (dir / kMarkFileName).string();
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return 0;
  constexpr std::size_t kMaxMarkBytes = 4096;
  std::string text;
  char buf[512];
  bool ok = true;
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) { ok = false; break; }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > kMaxMarkBytes) { ok = false; break; }
  }
  ::close(fd);
  return ok ? parse_signed_out_at(text) : 0;
}

}  // namespace shared_signin
