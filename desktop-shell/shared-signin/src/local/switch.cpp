#include "shared_signin/switch.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "shared_signin/text.h"

namespace shared_signin {

bool shared_signin_enabled() {
  const char* value = std::getenv("TELIV_SHARED_SIGNIN");
  if (value == nullptr) return true;
  const std::string_view text(value);
  if (!is_valid_utf8(text)) return true;
  return trim_white_space(text) != "0";
}

namespace {
std::atomic<bool> g_silenced{false};
}  // namespace

std::string_view signin_log_prefix() { return "[teliv-signin] "; }

void silence_signin_log() { g_silenced = true; }

void signin_log(std::string_view message) {
  if (g_silenced) return;
  std::string line;
  line.reserve(signin_log_prefix().size() + message.size() + 1);
  line.append(signin_log_prefix()).append(message).push_back('\n');
  // One write keeps lines of concurrent operations whole; a short write is finished off.
  std::string_view rest(line);
  while (!rest.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace shared_signin
