/*
 * Makes the sign-in service's calls on top of HttpClient::post_json and turns the replies into
 * typed results. Most calls go through call, where read_reply sorts out the status and parses the
 * JSON; the string_member helper then picks out the fields. logout_everywhere needs only a status
 * and skips that path. A NetError passes up unchanged, and to_signin_error reduces it to the
 * coarser SigninError.
 */
#include "shared_signin/client.h"

namespace shared_signin {
namespace {

using json = nlohmann::json;

// Returns a pointer into value, valid only as long as value lives and is unchanged; null for a
// missing key or a non-object.
const json* member(const json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

const std::string* string_member(const json& value, const char* key) {
  const json* m = member(value, key);
  return m && m->is_string() ? m->get_ptr<const std::string*>() : nullptr;
}

Result<json, NetError> call(HttpClient& client, std::string_view path, const json& body,
                            std::optional<std::string_view> bearer = std::nullopt) {
  auto response = client.post_json(path, body, bearer);
  if (!response) return fail(std::move(response).take_error());
  return read_reply(*response);
}

}  // namespace

SigninError to_signin_error(const NetError& error) {
  switch (error.kind) {
    case NetError::Kind::Refused: return SigninError::refused();
    case NetError::Kind::BadReply: return SigninError::bad_reply();
    case NetError::Kind::Unavailable: break;
  }
  return SigninError::unavailable();
}

Result<nlohmann::json, NetError> read_reply(const HttpResponse& response) {
  const long status = response.status;
  // The status is judged before the body, because post_json leaves the body of a non-2xx answer
  // unread. A 401 or 403 means refused, while a 500 or a redirect counts as unavailable.
  if (status == 401 || status == 403) return fail(NetError::refused("status " + std::to_string(status)));
  if (status < 200 || status > 299) {
    return fail(NetError::unavailable("status " + std::to_string(status)));
  }
  if (response.body_state != HttpResponse::Body::Read) {
    return fail(NetError::bad_reply("the reply's body could not be read in time"));
  }
  // With exceptions off, a parse error yields a discarded value; an empty body ends up there too.
  json value = json::parse(response.body, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return fail(NetError::bad_reply("the reply is not JSON"));
  return value;
}

Result<std::string, NetError> mint_ticket(HttpClient& client, std::string_view access_token) {
  auto reply = call(client, "/api/sso/ticket", json{{"panel", "ilvo-desktop"}}, access_token);
  if (!reply) return fail(std::move(reply).take_error());
  const std::string* ticket = string_member(*reply, "ticket");
  // A ticket of fewer than 16 bytes is treated as a bad reply, just like a missing one or one that
  // is not a string.
  if (!ticket || ticket->size() < 16) return fail(NetError::bad_reply("no usable ticket"));
  return *ticket;
}

// Sends no bearer token: the ticket in the body is the only credential. The fields are copied into
// the result, as the pointers lead into reply.
Result<ExchangedSession, NetError> exchange_ticket(HttpClient& client, std::string_view ticket) {
  auto reply = call(client, "/api/sso/client-session", json{{"ticket", std::string(ticket)}});
  if (!reply) return fail(std::move(reply).take_error());
  const json* user = member(*reply, "user");
  const std::string* id = user ? string_member(*user, "id") : nullptr;
  const std::string* token = string_member(*reply, "token");
  const std::string* refresh = string_member(*reply, "refreshToken");
  if (!id || id->empty() || !token || !refresh) {
    return fail(NetError::bad_reply("the session reply lacks a field"));
  }
  return ExchangedSession{*id, *token, *refresh};
}

Result<RenewedSession, NetError> refresh_session(HttpClient& client,
                                                 std::string_view refresh_token) {
  auto reply = call(client, "/api/auth/refresh", json{{"refreshToken", std::string(refresh_token)}});
  if (!reply) return fail(std::move(reply).take_error());
  const std::string* token = string_member(*reply, "token");
  const std::string* refresh = string_member(*reply, "refreshToken");
  if (!token || !refresh) return fail(NetError::bad_reply("the refresh reply lacks a field"));
  return RenewedSession{*token, *refresh};
}

Result<void, NetError> logout_everywhere(HttpClient& client, std::string_view refresh_token) {
  const json body{{"everywhere", true}, {"refreshToken", std::string(refresh_token)}};
  // With read_body false the transfer stops after the head, so body_state is not Read. read_reply
  // would refuse even a 204 for that, which is why the status is checked here instead.
  auto response = client.post_json("/api/auth/logout", body, std::nullopt, /*read_body=*/false);
  if (!response) return fail(std::move(response).take_error());
  const long status = response->status;
  if (status == 401 || status == 403) return fail(NetError::refused("status " + std::to_string(status)));
  if (status < 200 || status > 299) return fail(NetError::unavailable("status " + std::to_string(status)));
  return {};
}

}  // namespace shared_signin
