// The failures of the sign-in operations and of single calls to the sign-in service.
#pragma once

#include <string>
#include <string_view>

namespace shared_signin {

// Failure of one call to the sign-in service. `detail` is for diagnostics only (for example the
// HTTP client's message or the status); it never holds a token, a ticket or a header.
struct NetError {
  enum class Kind {
    Refused,      // the service answered 401 or 403
    Unavailable,  // not sent or not completed, or any status other than 2xx, 401 and 403
    BadReply,     // a 2xx answer whose body was not read in time, is not JSON or lacks a key
  };
  Kind kind;
  std::string detail;

  static NetError refused(std::string detail = {}) { return {Kind::Refused, std::move(detail)}; }
  static NetError unavailable(std::string detail = {}) {
    return {Kind::Unavailable, std::move(detail)};
  }
  static NetError bad_reply(std::string detail = {}) { return {Kind::BadReply, std::move(detail)}; }
};

// Failure of a sign-in operation. text() is what reaches pages, the log and the command line:
// "busy", "refused", "no-vault", or the fixed text of a Code ("unavailable", "bad-reply",
// "bad-token", "bad-ticket").
class SigninError {
 public:
  enum class Kind { Busy, Refused, NoVault, Code };

  static SigninError busy() { return SigninError(Kind::Busy, "busy"); }
  static SigninError refused() { return SigninError(Kind::Refused, "refused"); }
  static SigninError no_vault() { return SigninError(Kind::NoVault, "no-vault"); }
  static SigninError code(std::string text) { return SigninError(Kind::Code, std::move(text)); }
  static SigninError unavailable() { return code("unavailable"); }
  static SigninError bad_reply() { return code("bad-reply"); }
  static SigninError bad_token() { return code("bad-token"); }
  static SigninError bad_ticket() { return code("bad-ticket"); }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }

  friend bool operator==(const SigninError&, const SigninError&) = default;

 private:
  SigninError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

// Refused → Refused; Unavailable → Code "unavailable"; BadReply → Code "bad-reply".
SigninError to_signin_error(const NetError& error);

}  // namespace shared_signin
