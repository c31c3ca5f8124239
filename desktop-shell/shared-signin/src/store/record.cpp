/*
 * Defines which user ids and refresh tokens a shared record may hold, builds such records and
 * writes them as JSON. SharedRecord::create refuses invalid input and stamps the time; to_json
 * then writes the text by hand in a fixed key order.
 */
#include "shared_signin/record.h"

#include "shared_signin/folder.h"
#include "shared_signin/text.h"

namespace shared_signin {
namespace {

bool is_ascii_alnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

}  // namespace

// Accepts empty text; is_valid_refresh_token adds the length limits of 16 to 4096 bytes.
bool is_token_text(std::string_view text) {
  for (unsigned char c : text) {
    if (is_ascii_alnum(c)) continue;
    switch (c) {
      case '+': case '-': case '.': case '/': case '=': case '_': case '~': continue;
      default: return false;
    }
  }
  return true;
}

bool is_valid_user_id(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  for (unsigned char c : text) {
    if (!is_ascii_alnum(c) && c != '_' && c != '-') return false;
  }
  return true;
}

bool is_valid_refresh_token(std::string_view text) {
  return text.size() >= 16 && text.size() <= 4096 && is_token_text(text);
}

std::optional<SharedRecord> SharedRecord::create(std::string_view user_id,
                                                 std::string_view refresh_token) {
  if (!is_valid_user_id(user_id) || !is_valid_refresh_token(refresh_token)) return std::nullopt;
  return SharedRecord{kRecordVersion, std::string(user_id), std::string(refresh_token), now_ms()};
}

std::string SharedRecord::to_json() const {
  // The fields can be set without create, so they are checked again. An empty result means failure
  // and is not valid JSON.
  if (!is_valid_utf8(user_id) || !is_valid_utf8(refresh_token)) return {};
  std::string out = "{\"v\":" + std::to_string(v) + ",\"user_id\":";
  append_json_string(out, user_id);
  out += ",\"refresh_token\":";
  append_json_string(out, refresh_token);
  out += ",\"updated_at\":" + std::to_string(updated_at) + "}";
  return out;
}

}  // namespace shared_signin
