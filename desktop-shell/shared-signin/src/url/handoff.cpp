#include "shared_signin/client.h"
#include "shared_signin/text.h"
#include "shared_signin/url.h"

namespace shared_signin {

std::string pct_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::string safe_next(std::string_view address) {
  // Browsers drop tabs and line breaks inside an address and read "\" as "/", so "/\t/host" or
  // "/\host" would still lead to another host; they are removed or folded here first.
  std::string text;
  for (char c : trim_white_space(address)) {
    if (c != '\t' && c != '\n' && c != '\r') text.push_back(c);
  }
  if (const auto scheme_end = text.find("://"); scheme_end != std::string::npos) {
    text.erase(0, scheme_end + 3);
  }
  const auto start = text.find_first_of("/?#");
  if (start == std::string::npos) return "/";
  std::string_view path = std::string_view(text).substr(start);
  // A leading run of slashes and backslashes is one slash: "//host" must not name a host.
  while (!path.empty() && (path.front() == '/' || path.front() == '\\')) path.remove_prefix(1);
  std::string next = "/";
  next += path;
  return next;
}

std::string session_url(std::string_view ticket, std::string_view next_path) {
  std::string url(service_origin());
  url += "/api/sso/session?ticket=";
  url += pct_encode(ticket);
  url += "&next=";
  url += pct_encode(next_path);
  return url;
}

}  // namespace shared_signin
