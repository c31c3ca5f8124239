// The command-line sign-in modes: print the shared sign-in state, or sign out everywhere, then
// end the process. They run before any window exists and do not ask TELIV_SHARED_SIGNIN.
#pragma once

#include <functional>
#include <optional>

#include "shared_signin/signin.h"

namespace signin {

enum class CliMode { State, Signout };

inline constexpr const char* kStateSwitch = "--teliv-signin-state";
inline constexpr const char* kSignoutSwitch = "--teliv-signout";

// The mode the arguments ask for: an argument anywhere (argv[0] included) that equals a switch
// byte for byte; the state mode wins when both are present; none when neither is.
std::optional<CliMode> cli_mode_from_args(int argc, const char* const* argv);

// Prints "shared sign-in: signed in" or "shared sign-in: signed out" to standard output and
// exits with 0. A failing credential store reads as signed out.
[[noreturn]] void run_signin_state_mode();

// Signs out everywhere: "shared sign-in: signed out (record removed)" or "(no record)" on
// standard output and exit 0; "shared sign-in: sign-out failed (<error>)" on standard error and
// exit 2.
[[noreturn]] void run_signout_mode();

// Runs `mode` and exits.
[[noreturn]] void run_cli_mode(CliMode mode);

// The same modes over a context of the caller's making. Tests use it to reach a sign-in service
// of their own; the shell uses the functions above.
using ContextFactory = std::function<shared_signin::SharedSignin()>;
[[noreturn]] void run_signin_state_mode(const ContextFactory& make_context);
[[noreturn]] void run_signout_mode(const ContextFactory& make_context);

}  // namespace signin
