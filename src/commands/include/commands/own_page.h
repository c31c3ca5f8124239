// Whether a call comes from the shell's own panel page in its main window.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tether/window.h"

namespace commands {

// True when `label` is "main" and `current_address` is https on the built-in panel address's host.
bool is_own_address(std::string_view label, const std::optional<std::string>& current_address);

// The same test over the calling window, passed only when it holds for both the address of the
// document that called and the web view's current address, read afresh (through the main thread
// when called from a worker). A handle that came with no call fails.
bool is_own_page(const tether::Window& caller);

}  // namespace commands
