// The switch that turns shared sign-in off for one run, and the sign-in log line.
#pragma once

#include <string_view>

namespace shared_signin {

// Reads TELIV_SHARED_SIGNIN on every call: off only when its value, with white space removed
// from both ends, is exactly "0". Unset, empty, non-UTF-8 or any other text means on.
bool shared_signin_enabled();

// Writes "[teliv-signin] " + message + "\n" to standard error in one write. Best effort: a closed
// or absent error stream drops the line.
void signin_log(std::string_view message);

// From now on signin_log writes nothing, for the rest of the process: the command-line modes
// print exactly their own line.
void silence_signin_log();

// The line signin_log writes, for callers that need the exact bytes.
std::string_view signin_log_prefix();

}  // namespace shared_signin
