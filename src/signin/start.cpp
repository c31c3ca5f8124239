#include "signin/start.h"

#include <strings.h>

#include <optional>

#include "shared_signin/shared_signin.h"
#include "signin/last_signed_out.h"

namespace signin {
namespace {

using shared_signin::fail;
using shared_signin::NetError;
using shared_signin::Result;
using shared_signin::SharedRecord;
using shared_signin::SharedSignin;

// A token that is done with leaves no copy in this process's memory.
void scrub(std::string& secret) {
  if (!secret.empty()) ::explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

// After a refusal the stored session is of no use to any app; its removal is best effort.
std::string refused_or_offline(const SharedSignin& context, const NetError& error) {
  if (error.kind != NetError::Kind::Refused) return "offline";
  (void)context.vault.remove();
  return "refused";
}

// The hand-off address, or the reason why there is none. The device lock is held from the start
// of this function to its end.
Result<std::string, std::string> renew_and_mint(SharedSignin& context, const std::string& start_address) {
  auto lock = shared_signin::lock_device(context);
  if (!lock) return fail(std::string("busy"));

  auto loaded = shared_signin::load_record(context);
  if (!loaded) return fail(std::string("no-vault"));
  if (!loaded->has_value()) return fail(std::string("no-record"));
  const SharedRecord& stored = **loaded;

  auto renewed = shared_signin::refresh_session(context.client, stored.refresh_token);
  if (!renewed) return fail(refused_or_offline(context, renewed.error()));

  const auto record = SharedRecord::create(stored.user_id, renewed->refresh_token);
  scrub(renewed->refresh_token);
  if (!record) {
    scrub(renewed->access_token);
    return fail(std::string("no-vault"));
  }
  if (!context.vault.store(record->to_json())) {
    scrub(renewed->access_token);
    return fail(std::string("no-vault"));
  }

  // From here on the store holds the renewed refresh token, whatever follows.
  auto ticket = shared_signin::mint_ticket(context.client, renewed->access_token);
  scrub(renewed->access_token);
  if (!ticket) return fail(refused_or_offline(context, ticket.error()));
  return shared_signin::session_url(*ticket, shared_signin::safe_next(start_address));
}

StartOutcome finish(std::string first_address, std::string message) {
  shared_signin::signin_log(message);
  return StartOutcome{std::move(first_address), std::move(message)};
}

}  // namespace

StartOutcome start_signin(const std::string& start_address, const ContextFactory& make_context) {
  if (!shared_signin::shared_signin_enabled()) return finish(start_address, "start: off");

  std::optional<Result<std::string, std::string>> handoff;
  {
    SharedSignin context = make_context();
    last_signed_out_at.store(shared_signin::read_signed_out_at(context.dir));
    handoff.emplace(renew_and_mint(context, start_address));
  }  // the context, with its HTTP client, is gone before the main window is built

  if (handoff->ok()) return finish(std::move(*handoff).value(), kHandOffMessage);
  return finish(start_address, "start: own sign-in (" + handoff->error() + ")");
}

std::string start_signin(const std::string& start_address) {
  return start_signin(start_address, [] { return SharedSignin::make(); }).first_address;
}

}  // namespace signin
