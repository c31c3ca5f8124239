// Starting child processes. Programs are found on PATH by name; every argument reaches the child
// as one element of its argument vector, never through a shell.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace platform {

struct SpawnOptions {
  // Windows' CREATE_NO_WINDOW: the child gets no console of its own. On this platform it also
  // detaches the child from the terminal (no controlling tty, stdin from /dev/null).
  bool no_window = false;
  // Extra environment entries "NAME=value" on top of the inherited environment.
  std::vector<std::string> env;
  // The child shares our standard input instead of /dev/null (not with no_window).
  bool inherit_stdin = false;
  // spawn_detached only: standard output and error go to /dev/null instead of ours.
  bool discard_output = false;
};

struct Output {
  int exit_code = -1;         // the exit status, or 128 + signal number when killed by a signal
  std::string out;            // everything written to standard output
  std::string err;            // everything written to standard error
  bool timed_out = false;     // the child was killed after `timeout`
};

// Runs `argv` and waits for it to end, collecting its output. A program that cannot be started
// answers the system's error text (for example "No such file or directory (os error 2)"); an
// argument or environment entry holding a NUL starts nothing and answers "program argument
// holds a NUL character" (or "environment value").
// With a timeout the child is killed (SIGKILL) when it runs longer and timed_out is set.
Result<Output> run(const std::vector<std::string>& argv, const SpawnOptions& options = {},
                   std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// Runs `argv` with our own standard output and error, collecting nothing, and waits for it to end;
// answers its exit status as Output::exit_code does. Start failures answer as for run().
Result<int> run_inheriting_output(const std::vector<std::string>& argv,
                                  const SpawnOptions& options = {});

// Starts `argv` without waiting for it; the child is reaped in the background so that it never
// stays a zombie. Answers the child's process id, or the system's error text when it cannot start.
Result<int> spawn_detached(const std::vector<std::string>& argv,
                           const SpawnOptions& options = {});

// Looks a program up on PATH the way `which` does; empty when not found.
std::string which(const std::string& program);

// The system's text for an errno value, as file-system and process-start failures answer it.
std::string os_error_text(int err);

}  // namespace platform
