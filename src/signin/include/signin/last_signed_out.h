// The last signed-out mark this process has handled. The start-up sign-in gives it its first
// value, the forget-here command sets it after its own sign-out, and the signed-out-elsewhere
// check moves it when it acts.
#pragma once

#include <atomic>
#include <cstdint>

namespace signin {

extern std::atomic<std::int64_t> last_signed_out_at;

// Moves last_signed_out_at to `mark` when `mark` is newer (signed, strictly greater). True for the
// one caller that moved it, so that concurrent checks never handle the same mark twice.
bool take_newer_mark(std::int64_t mark);

}  // namespace signin
