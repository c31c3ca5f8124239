/*
 * Starts a program with its output on pipes and collects what it writes and how it ends. The
 * constructor spawns the child; read_line and wait then move bytes through drain into the buffers
 * out_ and err_. Both use out_, so a line handed out by read_line is missing from the result of
 * wait. wait empties the buffers and reaps the child, so it comes last; a child not waited for is
 * killed and reaped by the destructor. A descriptor of -1 means closed or not in use.
 */
#include "child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace signin_test {
namespace {

std::vector<std::string> child_environment(const EnvChanges& changes) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    // Only the first '=' separates, so "X=a=b" gives the name X and the value "a=b".
    const auto eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : changes) {
    if (value) vars[name] = *value;
    else vars.erase(name);
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

// The result points into `strings`, which must stay alive and unchanged until the spawn is done.
// The null at the end tells posix_spawnp where the list stops.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Reads what is available from `fd` into `sink`; answers false at end of stream.
bool drain(int fd, std::string& sink) {
  char buf[4096];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      sink.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Empty for now, not finished. This needs a non-blocking descriptor; on a blocking one the
    // read would hang here.
    if (n < 0 && errno == EAGAIN) return true;
    return false;
  }
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, const EnvChanges& env, bool close_stdout,
             bool pipe_stdin) {
  int in_pipe[2] = {-1, -1};
  // With O_CLOEXEC the child keeps only the copies dup2 makes on 0, 1 and 2. If it inherited the
  // write end of its own stdin, it would never see end of file there.
  if (pipe_stdin && ::pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (pipe_stdin) {
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  std::vector<std::string> args = argv;
  std::vector<std::string> envs = child_environment(env);
  auto arg_ptrs = pointers(args);
  auto env_ptrs = pointers(envs);
  if (close_stdout) ::close(out_pipe[0]);  // the child's writes then fail with EPIPE
  const int rc = ::posix_spawnp(&pid_, args[0].c_str(), &actions, nullptr, arg_ptrs.data(),
                                env_ptrs.data());
  // The parent's write ends are closed next; while one is open, drain cannot see the end of the
  // stream.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (pipe_stdin) {
    ::close(in_pipe[0]);
    in_fd_ = in_pipe[1];
  }
  if (rc != 0) {
    if (!close_stdout) ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    // posix_spawnp returns the error number, so the text comes from rc, not errno.
    throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));
  }
  out_fd_ = close_stdout ? -1 : out_pipe[0];
  err_fd_ = err_pipe[0];
  if (out_fd_ >= 0) ::fcntl(out_fd_, F_SETFL, O_NONBLOCK);
  ::fcntl(err_fd_, F_SETFL, O_NONBLOCK);
}

void Child::close_stdin() {
  if (in_fd_ >= 0) ::close(in_fd_);
  in_fd_ = -1;
}

Child::~Child() {
  close_stdin();
  // After wait the pid may belong to another process, so it must not be signalled.
  if (!reaped_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
}

// Answers nullopt on time-out and at end of stream. For "a\nb" it gives "a", then nullopt, and "b"
// stays for wait.
std::optional<std::string> Child::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (const auto nl = out_.find('\n'); nl != std::string::npos) {
      std::string line = out_.substr(0, nl);
      out_.erase(0, nl + 1);
      return line;
    }
    if (out_fd_ < 0) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Even with no time left, what has already arrived is read.
    pollfd p{out_fd_, POLLIN, 0};
    // A negative time would make poll wait without limit, hence the floor of 0.
    if (::poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 0))) <= 0) {
      if (left.count() <= 0) return std::nullopt;
      continue;
    }
    if (!drain(out_fd_, out_)) {
      ::close(out_fd_);
      out_fd_ = -1;
    }
  }
}

// Reads both streams before reaping, since a child blocked on a full pipe would never exit. It
// leaves stdin open, so call close_stdin first if the child reads to the end.
ChildResult Child::wait(std::chrono::milliseconds timeout) {
  ChildResult result;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (out_fd_ >= 0 || err_fd_ >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      ::kill(pid_, SIGKILL);
      break;
    }
    pollfd fds[2];
    int n = 0;
    if (out_fd_ >= 0) fds[n++] = {out_fd_, POLLIN, 0};
    if (err_fd_ >= 0) fds[n++] = {err_fd_, POLLIN, 0};
    if (::poll(fds, n, static_cast<int>(left.count())) <= 0) continue;
    if (out_fd_ >= 0 && !drain(out_fd_, out_)) {
      ::close(out_fd_);
      out_fd_ = -1;
    }
    if (err_fd_ >= 0 && !drain(err_fd_, err_)) {
      ::close(err_fd_);
      err_fd_ = -1;
    }
  }
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  // Death by signal follows the shell's convention: SIGKILL (9) after a time-out gives 137.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = std::move(out_);
  result.err = std::move(err_);
  return result;
}

ChildResult run(const std::vector<std::string>& argv, const EnvChanges& env,
                std::chrono::milliseconds timeout) {
  Child child(argv, env);
  return child.wait(timeout);
}

}  // namespace signin_test
