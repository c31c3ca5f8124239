#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "os_error.h"
#include "shared_signin/folder.h"

namespace shared_signin {
namespace {

enum class CreateOutcome { Created, Exists, Failed };

struct CreateResult {
  CreateOutcome outcome;
  int err = 0;
};

// Create-new of the lock file. O_NOFOLLOW with O_EXCL means a link planted at the path counts as
// an existing lock and is never followed.
CreateResult create_lock_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int err = errno;
    return {err == EEXIST ? CreateOutcome::Exists : CreateOutcome::Failed, err};
  }
  const std::string line = std::to_string(::getpid()) + "\n";
  // The content is informative only: a failed write still leaves a held lock.
  ssize_t n;
  do n = ::write(fd, line.data(), line.size());
  while (n < 0 && errno == EINTR);
  ::close(fd);
  return {CreateOutcome::Created};
}

struct FileStamp {
  dev_t dev;
  ino_t ino;
  std::chrono::system_clock::time_point modified;
  bool operator==(const FileStamp& o) const {
    return dev == o.dev && ino == o.ino && modified == o.modified;
  }
};

std::optional<FileStamp> stamp_of(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  const auto since_epoch = std::chrono::seconds(st.st_mtim.tv_sec) +
                           std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return FileStamp{st.st_dev, st.st_ino,
                   std::chrono::system_clock::time_point(
                       std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch))};
}

bool is_stale(const std::optional<FileStamp>& stamp) {
  return stamp && lock_is_stale(stamp->modified, std::chrono::system_clock::now());
}

// The guard lives for a few system calls. One older than a few seconds, or dated ahead of the
// clock by as much (a clock set back), was left by an app that died while taking over.
constexpr std::chrono::seconds kGuardStaleAfter{2};

bool guard_is_stale(const std::optional<FileStamp>& stamp) {
  if (!stamp) return false;
  const auto now = std::chrono::system_clock::now();
  return now - stamp->modified > kGuardStaleAfter || stamp->modified - now > kGuardStaleAfter;
}

// Deletes a stale lock; answers whether the next attempt should follow at once. It does only
// when the stale file is gone: a lock that cannot be deleted (a folder of that name, a folder
// we may not change) is waited on like a held one, so the time-out still ends the wait.
//
// Two apps that both find the same stale lock must not both delete "it": the second deletion
// would remove the first app's fresh lock. So the deletion happens under a short take-over
// guard, after a second look that the file is still the stale one.
bool take_over_if_stale(const std::string& path) {
  const auto seen = stamp_of(path);
  if (!is_stale(seen)) return false;
  const std::string guard = path + ".takeover";
  const int fd = ::open(guard.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    // Another app is taking over, or one died doing so and left its guard behind.
    if (errno == EEXIST && guard_is_stale(stamp_of(guard))) ::unlink(guard.c_str());
    return false;
  }
  ::close(fd);
  const auto again = stamp_of(path);
  bool gone = true;  // a file that changed since the first look is another app's: try it afresh
  if (again && *again == *seen) gone = ::unlink(path.c_str()) == 0 || errno == ENOENT;
  ::unlink(guard.c_str());
  return gone;
}

}  // namespace

bool lock_is_stale(std::chrono::system_clock::time_point modified,
                   std::chrono::system_clock::time_point now) {
  return now >= modified && now - modified > kLockStaleAfter;
}

LockAttempt DeviceLock::acquire(const std::filesystem::path& dir,
                                std::chrono::milliseconds timeout) {
  if (auto made = make_private_dir(dir); !made) return fail(made.error());
  const auto start = std::chrono::steady_clock::now();
  const std::filesystem::path lock_path = dir / kLockFileName;
  const std::string path = lock_path.string();
  while (true) {
    const auto created = create_lock_file(path);
    if (created.outcome == CreateOutcome::Created) {
      return std::optional<DeviceLock>(DeviceLock(lock_path));
    }
    if (created.outcome == CreateOutcome::Failed) return fail(detail::os_error_text(created.err));
    if (take_over_if_stale(path)) continue;
    if (std::chrono::steady_clock::now() - start >= timeout) return std::optional<DeviceLock>();
    std::this_thread::sleep_for(kLockPollInterval);
  }
}

DeviceLock::DeviceLock(DeviceLock&& other) noexcept
    : lock_path_(std::move(other.lock_path_)), held_(other.held_) {
  other.held_ = false;
}

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept {
  if (this != &other) {
    release();
    lock_path_ = std::move(other.lock_path_);
    held_ = other.held_;
    other.held_ = false;
  }
  return *this;
}

DeviceLock::~DeviceLock() { release(); }

void DeviceLock::release() {
  if (!held_) return;
  ::unlink(lock_path_.c_str());
  held_ = false;
}

}  // namespace shared_signin
