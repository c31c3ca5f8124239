/*
 * Ties the vault, the device lock and the HTTP client together to load the shared sign-in record
 * and to end it everywhere. sign_out_everywhere takes the lock first, then tells the service,
 * removes the vault entry and finally writes the sign-out mark.
 */
#include "shared_signin/signin.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace shared_signin {
namespace {

// Writes the mark with create-or-truncate; failures are ignored (other apps then miss this
// sign-out through the mark, nothing worse).
void write_signed_out_at(const std::filesystem::path& dir, std::int64_t value) {
  const std::string path = (dir / kMarkFileName).string();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string line = std::to_string(value) + "\n";
  std::string_view rest(line);
  // write may take only part of the line or be interrupted by a signal, so the loop goes on with
  // what is left.
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
}

// Keeps the mark growing even if the clock was set back: with previous 5000 and now 4000 the
// result is 5001.
std::int64_t next_mark(std::int64_t previous) {
  const std::int64_t now = now_ms();
  if (previous == INT64_MAX) return previous;  // cannot grow any further
  return std::max(now, previous + 1);
}

}  // namespace

SharedSignin SharedSignin::make() { return make(signin_dir()); }

SharedSignin SharedSignin::make(std::filesystem::path dir) {
  return SharedSignin{Vault{}, std::move(dir), kLockTimeout, http_client()};
}

// An empty optional stands both for no stored text and for text that read_record_text refuses.
Result<std::optional<SharedRecord>> load_record(const SharedSignin& context) {
  auto entry = context.vault.entry();
  if (!entry) return fail(entry.error());
  auto text = entry->read();
  if (!text) return fail(text.error());
  if (!text->has_value()) return std::optional<SharedRecord>();
  return read_record_text(**text);
}

Result<DeviceLock, SigninError> lock_device(const SharedSignin& context) {
  auto attempt = DeviceLock::acquire(context.dir, context.lock_timeout);
  if (!attempt || !attempt->has_value()) return fail(SigninError::busy());
  return std::move(**attempt);
}

Result<bool, SigninError> sign_out_everywhere(SharedSignin& context) {
  auto lock = lock_device(context);
  if (!lock) return fail(lock.error());
  auto record = load_record(context);
  if (!record) return fail(SigninError::no_vault());
  const bool existed = record->has_value();
  // The service's answer is ignored, so signing out on this device also works offline. An
  // unreadable record skips this call but is still removed below.
  if (existed) (void)logout_everywhere(context.client, (*record)->refresh_token);
  if (!context.vault.remove()) return fail(SigninError::no_vault());
  (void)make_private_dir(context.dir);
  write_signed_out_at(context.dir, next_mark(read_signed_out_at(context.dir)));
  return existed;
}

}  // namespace shared_signin
