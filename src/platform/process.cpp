// Child processes through posix_spawn. The parent's descriptors are close-on-exec and the child
// closes everything above stderr, so no descriptor of the shell leaks into an installer.
#include "platform/process.h"

#include "platform/system_text.h"
#include "platform/unique_fd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace platform {

namespace {

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return error(os_error_text(errno));
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

void set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

enum class OutMode { capture, discard, inherit };

struct Child {
  pid_t pid = -1;
  UniqueFd out;  // read ends of stdout and stderr, when captured
  UniqueFd err;
};

// The environment of the child: ours, with `extra` entries replacing those of the same name.
std::vector<std::string> child_environment(const std::vector<std::string>& extra) {
  auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    bool replaced = false;
    for (const auto& x : extra) replaced = replaced || name_of(x) == name_of(entry);
    if (!replaced) env.push_back(std::move(entry));
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attr() { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

Result<Child> start(const std::vector<std::string>& argv, const SpawnOptions& options,
                    OutMode out_mode, bool own_group) {
  if (argv.empty() || argv[0].empty()) return error(os_error_text(ENOENT));
  if (any_holds_nul(argv)) return error(nul_refusal("program argument"));
  if (any_holds_nul(options.env)) return error(nul_refusal("environment value"));
  std::string program = argv[0].find('/') == std::string::npos ? which(argv[0]) : argv[0];
  if (program.empty()) return error(os_error_text(ENOENT));

  Child child;
  SpawnSetup setup;
  auto* actions = setup.actions();

  Pipe out_pipe, err_pipe;
  if (!options.inherit_stdin || options.no_window) {
    ::posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (out_mode == OutMode::capture) {
    auto o = make_pipe();
    if (!o) return std::move(o).take_error();
    auto e = make_pipe();
    if (!e) return std::move(e).take_error();
    out_pipe = std::move(*o);
    err_pipe = std::move(*e);
    ::posix_spawn_file_actions_adddup2(actions, out_pipe.write.get(), STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(actions, err_pipe.write.get(), STDERR_FILENO);
  } else if (out_mode == OutMode::discard) {
    ::posix_spawn_file_actions_addopen(actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // Descriptors that other parts of the process opened without close-on-exec stay ours.
  ::posix_spawn_file_actions_addclosefrom_np(actions, STDERR_FILENO + 1);

  // A clean signal state: nothing blocked, every disposition at its default.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.no_window) {
    flags |= POSIX_SPAWN_SETSID;  // no controlling terminal
  } else if (own_group) {
    flags |= POSIX_SPAWN_SETPGROUP;  // so a time-out can kill the child's own children too
    ::posix_spawnattr_setpgroup(setup.attr(), 0);
  }
  ::posix_spawnattr_setsigmask(setup.attr(), &none);
  ::posix_spawnattr_setsigdefault(setup.attr(), &all);
  ::posix_spawnattr_setflags(setup.attr(), flags);

  std::vector<std::string> args(argv);
  std::vector<std::string> env = child_environment(options.env);
  auto c_args = c_strings(args);
  auto c_env = c_strings(env);
  int rc = ::posix_spawn(&child.pid, program.c_str(), actions, setup.attr(), c_args.data(),
                         c_env.data());
  // The child has its copy; ours may hold secrets handed over through the environment.
  for (auto& entry : env) ::explicit_bzero(entry.data(), entry.size());
  if (rc != 0) return error(os_error_text(rc));

  child.out = std::move(out_pipe.read);
  child.err = std::move(err_pipe.read);
  return child;
}

int wait_status_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return wait_status_code(status);
}

// Reads what is available now; false at end of file or on error.
bool drain(UniqueFd& fd, std::string& sink) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0) {
      sink.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    (void)fd.close();
    return false;
  }
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

}  // namespace

std::string os_error_text(int err) {
  const char* text = ::strerrordesc_np(err);
  std::string out = text ? text : "Unknown error " + std::to_string(err);
  return out + " (os error " + std::to_string(err) + ")";
}

std::string which(const std::string& program) {
  auto runnable = [](const std::string& file) {
    struct stat st;
    return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0;
  };
  if (program.empty()) return {};
  if (program.find('/') != std::string::npos) return runnable(program) ? program : std::string{};
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t begin = 0;
  for (;;) {
    size_t end = dirs.find(':', begin);
    std::string dir = dirs.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
    if (runnable(candidate)) return candidate;
    if (end == std::string::npos) return {};
    begin = end + 1;
  }
}

Result<Output> run(const std::vector<std::string>& argv, const SpawnOptions& options,
                   std::optional<std::chrono::milliseconds> timeout) {
  auto started = start(argv, options, OutMode::capture, timeout.has_value());
  if (!started) return std::move(started).take_error();
  Child child = std::move(*started);

  set_nonblocking(child.out.get());
  set_nonblocking(child.err.get());
  // The child's end is signalled on a pidfd, so output held open by a grandchild that outlives
  // the child does not keep us waiting.
  UniqueFd pidfd(open_pidfd(child.pid));

  using clock = std::chrono::steady_clock;
  std::optional<clock::time_point> deadline;
  if (timeout) deadline = clock::now() + *timeout;

  Output result;
  std::optional<int> code;
  while (!code) {
    pollfd fds[3];
    int count = 0;
    int out_at = -1, err_at = -1, pid_at = -1;
    if (child.out.valid()) fds[out_at = count++] = {child.out.get(), POLLIN, 0};
    if (child.err.valid()) fds[err_at = count++] = {child.err.get(), POLLIN, 0};
    if (pidfd.valid()) fds[pid_at = count++] = {pidfd.get(), POLLIN, 0};

    int wait_ms = -1;
    if (!pidfd.valid()) wait_ms = 20;  // no pidfd: look for the child's end now and then
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - clock::now());
      int left_ms = static_cast<int>(std::max<std::int64_t>(0, left.count() + 1));
      wait_ms = wait_ms < 0 ? left_ms : std::min(wait_ms, left_ms);
    }
    int ready = ::poll(fds, static_cast<nfds_t>(count), wait_ms);
    if (ready < 0 && errno != EINTR) {
      int saved = errno;
      ::kill(child.pid, SIGKILL);
      wait_for(child.pid);
      return error(os_error_text(saved));
    }
    if (ready > 0) {
      if (out_at >= 0 && fds[out_at].revents) drain(child.out, result.out);
      if (err_at >= 0 && fds[err_at].revents) drain(child.err, result.err);
    }
    bool maybe_ended = !pidfd.valid() || (pid_at >= 0 && ready > 0 && fds[pid_at].revents);
    if (maybe_ended) {
      int status = 0;
      pid_t r;
      do {
        r = ::waitpid(child.pid, &status, WNOHANG);
      } while (r < 0 && errno == EINTR);
      if (r == child.pid) {
        code = wait_status_code(status);
      } else if (r < 0) {
        code = -1;  // reaped elsewhere; nothing more to learn
      }
    }
    if (!code && deadline && clock::now() >= *deadline) {
      // With a time-out the child leads its own process group (setsid or setpgid): end all of it.
      ::kill(-child.pid, SIGKILL);
      code = wait_for(child.pid);
      result.timed_out = true;
    }
  }
  // What the child wrote before it ended is still in the pipes.
  if (child.out.valid()) drain(child.out, result.out);
  if (child.err.valid()) drain(child.err, result.err);
  result.exit_code = *code;
  return result;
}

Result<int> run_inheriting_output(const std::vector<std::string>& argv,
                                  const SpawnOptions& options) {
  auto started = start(argv, options, OutMode::inherit, false);
  if (!started) return std::move(started).take_error();
  return wait_for(started->pid);
}

Result<int> spawn_detached(const std::vector<std::string>& argv,
                           const SpawnOptions& options) {
  auto started = start(argv, options, options.discard_output ? OutMode::discard : OutMode::inherit,
                       false);
  if (!started) return std::move(started).take_error();
  pid_t pid = started->pid;
  try {
    std::thread([pid] { wait_for(pid); }).detach();
  } catch (const std::system_error&) {
    // Without a thread the child stays a zombie until we exit; it runs all the same.
  }
  return static_cast<int>(pid);
}

}  // namespace platform
