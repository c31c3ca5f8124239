// Host-only URL patterns: a scheme and a host, where the host may begin with "*." to stand for
// any run of characters before the dot. Used by the capability's remote grants.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "weburl/url.h"

namespace weburl {

class HostPattern {
 public:
  // Compiles "scheme://host" or "scheme://*.domain" (an optional trailing "/" is allowed).
  // Anything else (a path, port, query or fragment, or an unparsable host) fails.
  static std::optional<HostPattern> compile(std::string_view text);

  // Same scheme, and the same host or (wildcard) a host that ends in "." + domain with at least
  // one character before that dot. Port, user information, path, query and fragment of `url`
  // play no part.
  bool matches(const Url& url) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::string scheme_;
  std::string host_;       // exact host, or the suffix after "*." when wildcard_
  bool wildcard_ = false;
};

}  // namespace weburl
