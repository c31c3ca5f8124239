// The signed-out-elsewhere check: when another app (or another process of this one) signed out
// everywhere, the signed-out mark has moved past the one this process handled last; the main
// web view then loses all its browsing data and goes back to the start address.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace signin {

inline constexpr const char* kSignedOutElsewhereMessage =
    "signed out elsewhere: clearing this app's cookies and showing the sign-in wall";
inline constexpr std::chrono::nanoseconds kWatchPeriod =
    std::chrono::seconds(1) + std::chrono::nanoseconds(500'000'000);

// What the check asks of the main web view. navigate and answers are false once it is gone.
struct WatchedView {
  // Clears all of the profile's data, then calls `then` once, whatever the outcome.
  std::function<void(std::function<void()> then)> clear_data;
  std::function<bool(const std::string& address)> navigate;
  std::function<bool()> answers;  // reads the current address
};

// Reads the mark in `dir`. A newer one is taken (last_signed_out_at), logged and the view
// cleared; once the clearing has finished, the view is sent to `start_address` (when it parses).
// `done` gets whether the view still answers: at once for a mark that is not newer, after the
// navigation for one that is.
void check_signed_out_elsewhere(WatchedView view, const std::string& start_address,
                                const std::filesystem::path& dir, std::function<void(bool)> done);

// Runs `check` every `period`, the first time one period after the start, until it answers false.
void check_every(std::chrono::nanoseconds period, const std::function<bool()>& check);

}  // namespace signin
