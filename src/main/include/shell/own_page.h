// Whether a call comes from the shell's own panel page in its main window.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tether/window.h"

namespace shell {

// True when `label` is "main" and `current_address` is https on the built-in panel address's host.
bool is_own_address(std::string_view label, const std::optional<std::string>& current_address);

// The same test over the calling window, its address read afresh (through the main thread when
// called from a worker).
bool is_own_page(const tether::Window& caller);

}  // namespace shell
