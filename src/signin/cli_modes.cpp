#include "signin/cli_modes.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "shared_signin/switch.h"

namespace signin {
namespace {

// One write of the whole line; a closed or absent stream is not an error and must not end the
// process with SIGPIPE either.
void write_line(int fd, const std::string& line) {
  std::string_view rest(line);
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

[[noreturn]] void finish(int code) {
  // Nothing of the shell was started; a quick exit also leaves a credential-store call that ran
  // out of time to end with the process.
  std::fflush(nullptr);
  ::_exit(code);
}

shared_signin::SharedSignin default_context() { return shared_signin::SharedSignin::make(); }

}  // namespace

std::optional<CliMode> cli_mode_from_args(int argc, const char* const* argv) {
  bool state = false;
  bool signout = false;
  for (int i = 0; i < argc; ++i) {
    if (argv[i] == nullptr) continue;
    state = state || std::strcmp(argv[i], kStateSwitch) == 0;
    signout = signout || std::strcmp(argv[i], kSignoutSwitch) == 0;
  }
  if (state) return CliMode::State;
  if (signout) return CliMode::Signout;
  return std::nullopt;
}

void run_signin_state_mode(const ContextFactory& make_context) {
  std::signal(SIGPIPE, SIG_IGN);
  shared_signin::silence_signin_log();
  bool signed_in = false;
  {
    const shared_signin::SharedSignin context = make_context();
    const auto record = shared_signin::load_record(context);
    signed_in = record.ok() && record->has_value();
  }
  write_line(STDOUT_FILENO,
             std::string("shared sign-in: ") + (signed_in ? "signed in" : "signed out") + "\n");
  finish(0);
}

void run_signout_mode(const ContextFactory& make_context) {
  std::signal(SIGPIPE, SIG_IGN);
  shared_signin::silence_signin_log();
  std::optional<shared_signin::Result<bool, shared_signin::SigninError>> outcome;
  {
    shared_signin::SharedSignin context = make_context();
    outcome.emplace(shared_signin::sign_out_everywhere(context));
  }
  if (outcome->ok()) {
    const char* what = outcome->value() ? "record removed" : "no record";
    write_line(STDOUT_FILENO, std::string("shared sign-in: signed out (") + what + ")\n");
    finish(0);
  }
  write_line(STDERR_FILENO, "shared sign-in: sign-out failed (" + outcome->error().text() + ")\n");
  finish(2);
}

void run_signin_state_mode() { run_signin_state_mode(default_context); }
void run_signout_mode() { run_signout_mode(default_context); }

void run_cli_mode(CliMode mode) {
  if (mode == CliMode::State) run_signin_state_mode();
  run_signout_mode();
}

}  // namespace signin
