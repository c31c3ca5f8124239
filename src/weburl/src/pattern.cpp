// Host patterns: "scheme://host" and "scheme://*.domain", compared with parsed URLs.
#include "weburl/pattern.h"

#include "internal.h"

namespace weburl {
namespace {

// The pattern's own syntax is strict: no spaces, controls or backslashes, which the URL parser
// would quietly drop or turn into slashes.
bool has_stray_characters(std::string_view text) {
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7F || c == '\\') return true;
  }
  return false;
}

// True when the authority text holds nothing but a host: no user information, port, path,
// query or fragment.
bool is_bare_host(std::string_view authority) {
  if (authority.empty()) return false;
  if (authority.find_first_of("/?#@") != std::string_view::npos) return false;
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    return close == authority.size() - 1;
  }
  return authority.find(':') == std::string_view::npos;
}

// A scheme as the URL parser reads one: a letter, then letters, digits, "+", "-" and ".".
bool is_scheme(std::string_view text) {
  if (text.empty() || !detail::is_ascii_alpha(static_cast<unsigned char>(text[0]))) return false;
  for (const char c : text) {
    const bool allowed = detail::is_ascii_alnum(static_cast<unsigned char>(c)) || c == '+' ||
                         c == '-' || c == '.';
    if (!allowed) return false;
  }
  return true;
}

bool ends_in_numeric_label(std::string_view host) {
  const auto dot = host.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  if (last.empty()) return false;
  for (const char c : last) {
    if (!detail::is_ascii_digit(c)) return false;
  }
  return true;
}

}  // namespace

std::optional<HostPattern> HostPattern::compile(std::string_view text) {
  if (has_stray_characters(text)) return std::nullopt;
  const auto separator = text.find("://");
  if (separator == std::string_view::npos || !is_scheme(text.substr(0, separator))) {
    return std::nullopt;
  }
  std::string_view authority = text.substr(separator + 3);
  if (!authority.empty() && authority.back() == '/') authority.remove_suffix(1);

  const bool wildcard = authority.starts_with("*.");
  const std::string_view host_text = wildcard ? authority.substr(2) : authority;
  if (!is_bare_host(host_text) || host_text.find('*') != std::string_view::npos) {
    return std::nullopt;
  }

  std::string rebuilt(text.substr(0, separator));
  rebuilt.append("://").append(host_text);
  const auto url = parse(rebuilt);
  if (!url || !url->host || url->host->empty()) return std::nullopt;
  if (!url->username.empty() || !url->password.empty() || url->port || url->query ||
      url->fragment || !(url->path.empty() || url->path == "/")) {
    return std::nullopt;
  }
  // A wildcard stands for subdomains, which only a domain has.
  const bool ip_address =
      url->host->front() == '[' || (url->special() && ends_in_numeric_label(*url->host));
  if (wildcard && ip_address) return std::nullopt;

  HostPattern pattern;
  pattern.text_ = std::string(text);
  pattern.scheme_ = url->scheme;
  pattern.host_ = *url->host;
  pattern.wildcard_ = wildcard;
  return pattern;
}

bool HostPattern::matches(const Url& url) const {
  if (url.scheme != scheme_ || !url.host) return false;
  const std::string& host = *url.host;
  if (!wildcard_) return host == host_;
  // At least one character before ".domain": the bare domain and look-alikes without the dot
  // ("evilteliv.com") do not match.
  return host.size() > host_.size() + 1 && host.ends_with(host_) &&
         host[host.size() - host_.size() - 1] == '.';
}

}  // namespace weburl
