// The ticket hand-off address and the two address helpers it is built with.
#pragma once

#include <string>
#include <string_view>

namespace shared_signin {

// Every byte but ASCII letters, digits, "-", ".", "_" and "~" as "%" + two upper-case hex digits.
std::string pct_encode(std::string_view text);

// Reduces any address or path to a path on the app's own origin, always beginning with "/"
// and never with "//": "https://host/app/x?y=1" → "/app/x?y=1", "a/b" → "/b", "app" → "/".
std::string safe_next(std::string_view address);

// The service origin + "/api/sso/session?ticket=" + pct_encode(ticket) + "&next=" +
// pct_encode(next_path). Holds the ticket: never log it.
std::string session_url(std::string_view ticket, std::string_view next_path);

}  // namespace shared_signin
