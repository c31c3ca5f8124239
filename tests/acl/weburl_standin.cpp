// Minimal URL parsing and host patterns so the access-control tests link before the URL
// library exists in the tree; used only when no `weburl` target is defined.
#include <algorithm>
#include <cctype>

#include "weburl/pattern.h"
#include "weburl/url.h"

namespace weburl {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

}  // namespace

bool Url::special() const {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

std::optional<Url> parse(std::string_view input) {
  auto colon = input.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  Url url;
  url.scheme = lower(input.substr(0, colon));
  std::string_view rest = input.substr(colon + 3);
  auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  if (auto at = authority.rfind('@'); at != std::string_view::npos)
    authority = authority.substr(at + 1);
  if (auto pc = authority.rfind(':'); pc != std::string_view::npos) {
    int port = 0;
    for (char c : authority.substr(pc + 1)) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
      port = port * 10 + (c - '0');
      if (port > 65535) return std::nullopt;
    }
    if (default_port(url.scheme) != port) url.port = static_cast<std::uint16_t>(port);
    authority = authority.substr(0, pc);
  }
  if (authority.empty()) return std::nullopt;
  url.host = lower(authority);
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    url.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  url.path = rest.empty() ? "/" : std::string(rest);
  url.href = std::string(input);
  return url;
}

std::optional<HostPattern> HostPattern::compile(std::string_view text) {
  auto colon = text.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  HostPattern p;
  p.text_ = std::string(text);
  p.scheme_ = lower(text.substr(0, colon));
  std::string_view host = text.substr(colon + 3);
  if (!host.empty() && host.back() == '/') host.remove_suffix(1);
  if (host.find_first_of("/?#:@") != std::string_view::npos) return std::nullopt;
  if (host.starts_with("*.")) {
    p.wildcard_ = true;
    host.remove_prefix(2);
  }
  if (host.empty() || host.find('*') != std::string_view::npos) return std::nullopt;
  p.host_ = lower(host);
  return p;
}

bool HostPattern::matches(const Url& url) const {
  if (url.scheme != scheme_ || !url.host) return false;
  const std::string& h = *url.host;
  if (!wildcard_) return h == host_;
  return h.size() > host_.size() + 1 && h.ends_with(host_) && h[h.size() - host_.size() - 1] == '.';
}

}  // namespace weburl
