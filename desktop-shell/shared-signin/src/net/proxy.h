// The system proxy for an address, as GLib's proxy resolver (the web view's route) gives it.
#pragma once

#include <optional>
#include <string>

namespace shared_signin::detail {

// "" for a direct connection, a proxy address libcurl understands, or none when the system has
// no answer (no resolver, a failed or slow look-up): then libcurl's environment defaults apply.
std::optional<std::string> system_proxy_for(const std::string& url);

}  // namespace shared_signin::detail
