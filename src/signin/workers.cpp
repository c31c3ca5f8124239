#include "signin/workers.h"

#include "shared_signin/shared_signin.h"

namespace signin {
namespace {

using shared_signin::fail;
using shared_signin::to_signin_error;

bool is_blank(std::string_view text) { return shared_signin::trim_white_space(text).empty(); }

// Exchanges `ticket` and stores the session's user and refresh token; the session's access
// token is not used. The caller holds the device lock.
Result<void, SigninError> store_session_of(SharedSignin& context, std::string_view ticket) {
  auto session = shared_signin::exchange_ticket(context.client, ticket);
  if (!session) return fail(to_signin_error(session.error()));
  const auto record = shared_signin::SharedRecord::create(session->user_id, session->refresh_token);
  if (!record) return fail(SigninError::no_vault());
  if (!context.vault.store(record->to_json())) return fail(SigninError::no_vault());
  return {};
}

Result<void, SigninError> mint(SharedSignin& context, std::string_view access) {
  if (is_blank(access)) return fail(SigninError::bad_token());
  auto lock = shared_signin::lock_device(context);
  if (!lock) return fail(lock.error());
  auto ticket = shared_signin::mint_ticket(context.client, access);
  if (!ticket) return fail(to_signin_error(ticket.error()));
  return store_session_of(context, *ticket);
}

Result<void, SigninError> adopt(SharedSignin& context, std::string_view ticket) {
  if (is_blank(ticket)) return fail(SigninError::bad_ticket());
  auto lock = shared_signin::lock_device(context);
  if (!lock) return fail(lock.error());
  return store_session_of(context, ticket);
}

Result<void, SigninError> logged(const char* what, Result<void, SigninError> outcome) {
  const std::string prefix = std::string(what) + ": ";
  shared_signin::signin_log(outcome ? prefix + "shared record written" : prefix + outcome.error().text());
  return outcome;
}

}  // namespace

Result<void, SigninError> mint_worker(SharedSignin& context, std::string_view access) {
  return logged("mint", mint(context, access));
}

Result<void, SigninError> adopt_worker(SharedSignin& context, std::string_view ticket) {
  return logged("adopt", adopt(context, ticket));
}

Result<bool, SigninError> forget_blocking(SharedSignin& context) {
  auto outcome = shared_signin::sign_out_everywhere(context);
  if (!outcome) {
    shared_signin::signin_log("forget: " + outcome.error().text());
    return outcome;
  }
  shared_signin::signin_log(*outcome ? "forget: record removed" : "forget: no record");
  return outcome;
}

}  // namespace signin
