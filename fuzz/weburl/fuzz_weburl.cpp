// Any input: the parser answers or refuses without crashing, and what it answers is ASCII that
// reads back as itself, with the host in the place the serialisation shows.
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>

#include "weburl/pattern.h"
#include "weburl/url.h"

namespace {

void check(bool ok, const char* what, std::string_view href) {
  if (ok) return;
  std::fprintf(stderr, "invariant broken: %s\nhref: %.*s\n", what, int(href.size()), href.data());
  std::abort();
}

void check_url(const weburl::Url& url) {
  const std::string_view href = url.href;
  for (const char c : href) {
    const auto b = static_cast<unsigned char>(c);
    check(b >= 0x20 && b < 0x7F, "href holds a control or non-ASCII byte", href);
  }
  check(!href.empty() && href.front() != ' ' && href.back() != ' ', "href has outer space", href);
  check(href.starts_with(url.scheme + ":"), "href does not start with the scheme", href);
  if (url.host) {
    const std::size_t at = href.find(*url.host, url.scheme.size() + 1);
    check(at != std::string_view::npos, "host missing from href", href);
  }

  const auto again = weburl::parse(href);
  check(again.has_value(), "href does not parse", href);
  check(again->href == url.href, "href does not read back as itself", href);
  check(again->scheme == url.scheme && again->host == url.host && again->port == url.port &&
            again->path == url.path && again->query == url.query &&
            again->fragment == url.fragment && again->username == url.username &&
            again->password == url.password,
        "components change on reparse", href);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (const auto url = weburl::parse(input)) check_url(*url);

  if (const auto pattern = weburl::HostPattern::compile(input)) {
    // A pattern admits its own host, and for a wildcard a subdomain of its domain.
    std::string example(pattern->text());
    if (const auto star = example.find("://*."); star != std::string::npos) {
      example.replace(star + 3, 1, "x");
    }
    const auto url = weburl::parse(example);
    check(url.has_value(), "the pattern's own address does not parse", example);
    check(pattern->matches(*url), "a pattern does not admit its own host", example);
  }
  return 0;
}
