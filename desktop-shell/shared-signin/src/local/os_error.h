// The system's text for an errno value, in the form the sign-in code reports.
#pragma once

#include <cstring>
#include <string>

namespace shared_signin::detail {

inline std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

}  // namespace shared_signin::detail
