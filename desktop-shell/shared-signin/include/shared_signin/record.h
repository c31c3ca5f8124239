// The shared sign-in record: the platform user's id and refresh token that all the platform's
// desktop apps share, with its rules and its JSON form in the credential store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shared_signin {

inline constexpr std::uint8_t kRecordVersion = 1;

// ASCII letters and digits and "+", "-", ".", "/", "=", "_", "~"; an empty text passes.
bool is_token_text(std::string_view text);
// 1 to 64 bytes of ASCII letters, digits, "_" and "-".
bool is_valid_user_id(std::string_view text);
// 16 to 4096 bytes, all token characters.
bool is_valid_refresh_token(std::string_view text);

struct SharedRecord {
  std::uint8_t v = kRecordVersion;
  std::string user_id;
  std::string refresh_token;
  std::int64_t updated_at = 0;  // ms since the Unix epoch

  // A new record stamped with now_ms(), or none when either text breaks its rule. The texts are
  // taken as they are (no trimming).
  static std::optional<SharedRecord> create(std::string_view user_id,
                                            std::string_view refresh_token);

  // {"v":1,"user_id":"…","refresh_token":"…","updated_at":…} with no white space; empty when
  // a text is not valid UTF-8 and so cannot be written as JSON.
  std::string to_json() const;

  friend bool operator==(const SharedRecord&, const SharedRecord&) = default;
};

// Reads a stored record text: one JSON object (keys in any order, other keys skipped, each of
// the four keys exactly once) or an array of exactly four elements [v, user_id, refresh_token,
// updated_at], with only spaces, tabs, line feeds and carriage returns around it. `v` and
// `updated_at` must be integers (no fraction or exponent) in range. The result is a record only
// when it also keeps the rules: `v` 1, a valid user id and refresh token.
std::optional<SharedRecord> read_record_text(std::string_view text);

}  // namespace shared_signin
