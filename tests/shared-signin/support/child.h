// Child processes for the tests: started with an argument vector (never a shell), their output
// collected, bounded by a time-out.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace signin_test {

// NAME → value to set, or NAME → none to remove, on top of the inherited environment.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct ChildResult {
  int exit_code = -1;  // the exit status, or 128 + signal number
  std::string out;
  std::string err;
  bool timed_out = false;
};

class Child {
 public:
  // Starts argv[0] (looked up on PATH) with piped standard output and error. Standard input is
  // /dev/null, or with `pipe_stdin` a pipe that stays open until close_stdin() or the end.
  // `close_stdout` gives the child a standard output whose reader is gone.
  Child(const std::vector<std::string>& argv, const EnvChanges& env = {}, bool close_stdout = false,
        bool pipe_stdin = false);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  void close_stdin();
  // Reads one line of standard output (without its line feed); none at end or time-out.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  // Collects the rest of the output and waits for the end; kills the child after `timeout`.
  ChildResult wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));

 private:
  pid_t pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
  bool reaped_ = false;
};

ChildResult run(const std::vector<std::string>& argv, const EnvChanges& env = {},
                std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace signin_test
