// The sign-in at start: before the main window exists, renew the shared session, store the
// renewed record and turn a fresh one-time ticket into the main window's first address.
#pragma once

#include <string>

#include "signin/context.h"

namespace signin {

struct StartOutcome {
  // The ticket hand-off address on the app host, or the start address unchanged.
  std::string first_address;
  // The log line written for this outcome: "start: off", "start: own sign-in (<reason>)" with
  // "busy", "no-vault", "no-record", "refused" or "offline", or the hand-off line.
  std::string message;
};

inline constexpr const char* kHandOffMessage = "start: shared session \u2192 ticket hand-off";

// Never fails. Asks the switch once; when on, sets last_signed_out_at to the signed-out mark
// before it asks for the device lock, and holds the lock across both service calls. After a
// refusal the shared record is deleted; after a failed ticket call the renewed record stays.
// The renewed access token serves only for the ticket: it is never stored, logged or returned.
StartOutcome start_signin(const std::string& start_address, const ContextFactory& make_context);

// The same with the system's sign-in context: the main window's first address (the ticket
// hand-off address when the shared session was renewed, else the start address).
std::string start_signin(const std::string& start_address);

}  // namespace signin
