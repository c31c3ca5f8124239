#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "os_error.h"
#include "shared_signin/folder.h"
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
  if (auto made = make_dirs(path); !made) return made;
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return fail(detail::os_error_text(errno));
  if (!S_ISDIR(st.st_mode)) return fail(detail::os_error_text(ENOTDIR));
  if (st.st_uid != ::geteuid()) return fail(std::string("sign-in folder belongs to another user"));
  return {};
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
  // A mark in a folder that is not this user's own (a link or a folder planted in a shared
  // temporary folder) is not one of ours.
  struct stat st{};
  const std::string folder = without_trailing_slashes(dir);
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return 0;
  }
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
