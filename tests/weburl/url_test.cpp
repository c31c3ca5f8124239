// Fixed expectations for the parser: the panel address, the address tricks that the host checks
// must see through, component values, places where Node's parser departs from the standard, and
// hostile input.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "internal.h"
#include "weburl/url.h"

namespace {

using weburl::parse;

constexpr const char* kPanel = "https://app.teliv.com/app/vantoris?standalone=1&sv=1.0.0.10";

TEST(Url, PanelAddress) {
  const auto url = parse(kPanel);
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
  EXPECT_TRUE(url->special());
  EXPECT_EQ(url->username, "");
  EXPECT_EQ(url->password, "");
  EXPECT_EQ(url->host, "app.teliv.com");
  EXPECT_EQ(url->port, std::nullopt);
  EXPECT_EQ(url->path, "/app/vantoris");
  EXPECT_EQ(url->query, "standalone=1&sv=1.0.0.10");
  EXPECT_EQ(url->fragment, std::nullopt);
  EXPECT_EQ(url->href, kPanel);
}

struct HostCase {
  const char* input;
  std::optional<std::string> host;  // nullopt: the parse fails
  const char* scheme = "https";
};

// Each input is an attempt to pass a host check for app.teliv.com while loading elsewhere, or
// the reverse; the host is what the check must compare.
const HostCase kHostCases[] = {
    {"https://evil.example\\@app.teliv.com/", "evil.example"},
    {"https://app.teliv.com\\@evil.example/", "app.teliv.com"},
    {"https://app.teliv.com@evil.example/", "evil.example"},
    {"https://app.teliv.com:443@evil.example/", "evil.example"},
    {"https://evil.example%5C@app.teliv.com/", "app.teliv.com"},
    {"https://evil.example#@app.teliv.com/", "evil.example"},
    {"https://evil.example?@app.teliv.com/", "evil.example"},
    {"https://app.teliv.com%40evil.example/", std::nullopt},
    {"https://app.teliv.com%2F.evil.example/", std::nullopt},
    {"https://app.teliv.com%00.evil.example/", std::nullopt},
    {"https://app.te\tliv.com/", "app.teliv.com"},
    {"https://app.teliv.com\r\n.evil.example/", "app.teliv.com.evil.example"},
    {"ht\ntps://app.teliv.com/", "app.teliv.com"},
    {"  https://app.teliv.com/  ", "app.teliv.com"},
    {"https://%61pp.teliv.com/", "app.teliv.com"},
    {"https://app%2Eteliv%2ecom/", "app.teliv.com"},
    {"https:app.teliv.com", "app.teliv.com"},
    {"https:/app.teliv.com", "app.teliv.com"},
    {"https:\\\\app.teliv.com", "app.teliv.com"},
    {"https:////app.teliv.com", "app.teliv.com"},
    {"HTTPS://APP.TELIV.COM/", "app.teliv.com"},
    {"https://app.teliv.com./", "app.teliv.com."},
    {"https://app.teliv.com\xE3\x80\x82/", "app.teliv.com."},          // U+3002
    {"https://\xEF\xBD\x81pp.teliv.com/", "app.teliv.com"},             // fullwidth a
    {"https://ap\xC2\xADp.teliv.com/", "app.teliv.com"},                // soft hyphen
    {"https://%EF%BB%BFapp.teliv.com/", "app.teliv.com"},               // encoded BOM
    {"https://\xD0\xB0pp.teliv.com/", "xn--pp-6kc.teliv.com"},          // Cyrillic a
    {"https://0x7f.1/", "127.0.0.1"},
    {"https://0177.0.0.1/", "127.0.0.1"},
    {"https://2130706433/", "127.0.0.1"},
    {"https://127.1./", "127.0.0.1"},
    {"https://1.2.3.4.5/", std::nullopt},
    {"https://foo.09/", std::nullopt},
    {"https://[::ffff:127.0.0.1]/", "[::ffff:7f00:1]"},
    {"https://[0:0:0:0:0:0:0:1]/", "[::1]"},
    {"https://app.teliv.com:65536/", std::nullopt},
    {"https://u@/", std::nullopt},
    {"javascript://app.teliv.com/%0aalert(1)", "app.teliv.com", "javascript"},
    {"https://\xD8\xAA\xD9\x84\xDB\x8C\xD9\x88.com/", "xn--pgb6cm14c.com"},
    {"/app/vantoris", std::nullopt},
    {"//app.teliv.com/", std::nullopt},
    {"app.teliv.com", std::nullopt},
};

TEST(Url, HostsOfAddressTricks) {
  for (const auto& c : kHostCases) {
    const auto url = parse(c.input);
    if (!c.host) {
      EXPECT_FALSE(url) << c.input << " parsed as " << url->href;
      continue;
    }
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(url->scheme, c.scheme) << c.input;
    EXPECT_EQ(url->host, c.host) << c.input;
  }
}

TEST(Url, Components) {
  const auto url = parse("HTTPS://%75ser:p%61ss@App.Teliv.Com:8443/a/./b/../c?q='x'#f`g");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->username, "%75ser");
  EXPECT_EQ(url->password, "p%61ss");
  EXPECT_EQ(url->host, "app.teliv.com");
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->path, "/a/c");
  EXPECT_EQ(url->query, "q=%27x%27");
  EXPECT_EQ(url->fragment, "f%60g");
  EXPECT_EQ(url->href, "https://%75ser:p%61ss@app.teliv.com:8443/a/c?q=%27x%27#f%60g");

  const auto empty_parts = parse("https://app.teliv.com/?#");
  ASSERT_TRUE(empty_parts);
  EXPECT_EQ(empty_parts->query, "");
  EXPECT_EQ(empty_parts->fragment, "");

  const auto default_port = parse("wss://app.teliv.com:443/");
  ASSERT_TRUE(default_port);
  EXPECT_EQ(default_port->port, std::nullopt);
  EXPECT_EQ(parse("ws://app.teliv.com:443/")->port, 443);
  EXPECT_EQ(parse("foo://h:0/")->port, 0);
}

TEST(Url, SchemesWithoutAuthority) {
  const auto blank = parse("about:blank");
  ASSERT_TRUE(blank);
  EXPECT_FALSE(blank->special());
  EXPECT_EQ(blank->host, std::nullopt);
  EXPECT_EQ(blank->path, "blank");

  const auto data = parse("data:text/plain,a b");
  ASSERT_TRUE(data);
  EXPECT_EQ(data->path, "text/plain,a b");

  const auto empty_host = parse("foo://");
  ASSERT_TRUE(empty_host);
  EXPECT_EQ(empty_host->host, "");
  EXPECT_EQ(empty_host->href, "foo://");

  const auto file = parse("file://localhost/C|/x");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->host, "");
  EXPECT_EQ(file->path, "/C:/x");
  EXPECT_EQ(file->href, "file:///C:/x");
}

// Node 20's parser (ada 2.9.2) gets these wrong; the answers here follow the standard, as
// browsers do.
TEST(Url, DotSegmentsWhereNodeDeparts) {
  const std::pair<const char*, const char*> cases[] = {
      {"foo://h/..", "foo://h/"},
      {"foo:/..", "foo:/"},
      {"foo://h/..?q", "foo://h/?q"},
      {"https://app.teliv.com/a/.1/../b", "https://app.teliv.com/a/b"},
      {"https://app.teliv.com/a/.x/./b", "https://app.teliv.com/a/.x/b"},
      {"file:///x/.1y/../z", "file:///x/z"},
      {"file:///C:a/..", "file:///"},
      {"file:///C:@/a/../../..", "file:///"},
      {"file:///C:/a/../../..", "file:///C:/"},
  };
  for (const auto& [input, href] : cases) {
    const auto url = parse(input);
    ASSERT_TRUE(url) << input;
    EXPECT_EQ(url->href, href) << input;
  }
}

TEST(Url, HostileInputStaysBounded) {
  const std::string long_host = "https://" + std::string(1 << 20, 'a') + "/";
  const auto url = parse(long_host);
  ASSERT_TRUE(url);
  EXPECT_EQ(url->host->size(), std::size_t(1) << 20);

  const std::string ats = "https://" + std::string(100000, '@') + "h/";
  EXPECT_EQ(parse(ats)->username.size(), 3 * std::size_t(99999));  // "%40" for all but the last
  EXPECT_FALSE(parse("https://" + std::string(100000, '@') + "/"));
  const std::string users = "https://" + std::string(100000, 'u') + "@h/";
  EXPECT_EQ(parse(users)->host, "h");

  std::string ups = "https://h";
  for (int i = 0; i < 100000; ++i) ups += "/..";
  EXPECT_EQ(parse(ups)->path, "/");

  const std::string dots = "https://" + std::string(100000, '.') + "/";
  EXPECT_TRUE(parse(dots));

  const std::string digits = "https://h:" + std::string(100000, '0') + "1/";
  EXPECT_EQ(parse(digits)->port, 1);

  // Long internationalised labels are refused rather than handed to the IDNA library whole.
  std::string idn = "https://";
  for (int i = 0; i < 100000; ++i) idn += "\xC3\xA4";
  EXPECT_FALSE(parse(idn + ".com/"));
  std::string labels = "https://";
  for (int i = 0; i < 100000; ++i) labels += "\xC3\xA4.xn--tda.";
  EXPECT_FALSE(parse(labels));
  // Short non-ASCII input whose ASCII form is long: refused, as that form would be.
  std::string short_input = "https://", long_form = "https://";
  for (int i = 0; i < 700; ++i) {
    short_input += "\xC3\xA4.";
    long_form += "xn--4ca.";
  }
  EXPECT_FALSE(parse(short_input));
  EXPECT_FALSE(parse(long_form));
  std::string ignorable = "https://a";
  for (int i = 0; i < 100000; ++i) ignorable += "\xC2\xAD";
  EXPECT_FALSE(parse(ignorable + ".com/"));

  const std::string v6 = "https://[" + std::string(100000, ':') + "]/";
  EXPECT_FALSE(parse(v6));
  const std::string bytes = "https://h/" + std::string(100000, '\xFF');
  const auto repaired = parse(bytes);
  ASSERT_TRUE(repaired);
  EXPECT_EQ(repaired->path.size(), 1 + 9 * std::size_t(100000));
}

TEST(Url, EmptyAndControlOnlyInput) {
  EXPECT_FALSE(parse(""));
  EXPECT_FALSE(parse(std::string("\0", 1)));
  EXPECT_FALSE(parse(" \t\n\r\x01\x1f "));
  EXPECT_FALSE(parse(":"));
  EXPECT_FALSE(parse("https"));
}

TEST(UrlInternals, PunycodeDecoding) {
  using weburl::detail::punycode_decode;
  EXPECT_EQ(punycode_decode("mnchen-3ya"), U"m\u00FCnchen");
  EXPECT_EQ(punycode_decode("pgb6cm14c"), U"\u062A\u0644\u06CC\u0648");
  EXPECT_EQ(punycode_decode("egbpdaj6bu4bxfgehfvwxn"),
            U"\u0644\u064A\u0647\u0645\u0627\u0628\u062A\u0643\u0644\u0645\u0648\u0634\u0639"
            U"\u0631\u0628\u064A\u061F");
  EXPECT_EQ(punycode_decode("abc-"), U"abc");
  EXPECT_EQ(punycode_decode("a"), U"\u0080");  // decodes; the label check refuses it
  EXPECT_FALSE(punycode_decode("99999999999999999"));  // overflow
  EXPECT_FALSE(punycode_decode("\xC3\xA4-abc"));       // non-basic code point before "-"
  EXPECT_FALSE(punycode_decode("ab!"));
  EXPECT_FALSE(punycode_decode("-abc"));  // a leading "-" is no delimiter
}

}  // namespace
