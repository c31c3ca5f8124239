// The blocking work behind the sign-in commands. Each runs on the blocking pool with a context
// built for the one call, takes the device lock only inside, and writes its own log line.
#pragma once

#include <string_view>

#include "shared_signin/signin.h"

namespace signin {

using shared_signin::Result;
using shared_signin::SharedSignin;
using shared_signin::SigninError;

// The page's access token → a ticket → a session → the shared record. "bad-token" (blank
// `access`, nothing touched), "busy", "refused", "unavailable", "bad-reply" or "no-vault";
// after a failure the record is as it was. `access` is sent as given, not trimmed.
// Logs "mint: shared record written" or "mint: <error>".
Result<void, SigninError> mint_worker(SharedSignin& context, std::string_view access);

// The same from a ticket the page already has: "bad-ticket" for a blank one.
// Logs "adopt: shared record written" or "adopt: <error>".
Result<void, SigninError> adopt_worker(SharedSignin& context, std::string_view ticket);

// Signs out everywhere: whether a record existed, or "busy" / "no-vault".
// Logs "forget: record removed", "forget: no record" or "forget: <error>".
Result<bool, SigninError> forget_blocking(SharedSignin& context);

}  // namespace signin
