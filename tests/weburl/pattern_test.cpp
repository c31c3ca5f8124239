// Host patterns as the capability uses them: the app host, the named host and any subdomain of
// the platform's domain.
#include <gtest/gtest.h>

#include "weburl/pattern.h"

namespace {

using weburl::HostPattern;

TEST(HostPattern, CompilesSchemeAndHostOnly) {
  const char* good[] = {
      "https://app.teliv.com", "https://app.teliv.com/", "https://*.teliv.com",
      "https://*.teliv.com/",  "HTTPS://APP.TELIV.COM",  "https://127.0.0.1",
      "https://[::1]",         "foo://host",
      "https://*.\xD8\xAA\xD9\x84\xDB\x8C\xD9\x88.com",
  };
  for (const char* text : good) {
    const auto pattern = HostPattern::compile(text);
    ASSERT_TRUE(pattern) << text;
    EXPECT_EQ(pattern->text(), text);
  }
  const char* bad[] = {
      "",
      "app.teliv.com",
      "*.teliv.com",
      "https://",
      "https:///",
      "https://*",
      "https://*.",
      "https://*.*.teliv.com",
      "https://a*.teliv.com",
      "https://app.*.com",
      "https://*teliv.com",
      "https://app.teliv.com/app",
      "https://app.teliv.com//",
      "https://app.teliv.com/.",
      "https://app.teliv.com:443",
      "https://app.teliv.com:8443",
      "https://app.teliv.com:",
      "https://[::1]:443",
      "https://app.teliv.com?",
      "https://app.teliv.com?q",
      "https://app.teliv.com#",
      "https://app.teliv.com#f",
      "https://u@app.teliv.com",
      "https://u:p@app.teliv.com",
      "https://app.teliv.com\\",
      "https:\\\\app.teliv.com",
      "https:app.teliv.com",
      " https://app.teliv.com",
      "https://app.teliv.com ",
      "https://app.te\tliv.com",
      "https://app teliv.com",
      "https://*.127.0.0.1",
      "https://*.0x7f.1",
      "https://*.[::1]",
      "https://app.teliv.com%2F",
      "://app.teliv.com",
      "https:+tps://*.teliv.com",
      "https:x://app.teliv.com",
      "1https://app.teliv.com",
      "file://localhost",
      "about:blank",
  };
  for (const char* text : bad) EXPECT_FALSE(HostPattern::compile(text)) << text;
}

struct MatchCase {
  const char* pattern;
  const char* url;
  bool matches;
};

const MatchCase kMatches[] = {
    {"https://app.teliv.com", "https://app.teliv.com/app/vantoris?standalone=1&sv=1.0.0.10", true},
    {"https://app.teliv.com", "https://app.teliv.com", true},
    {"https://app.teliv.com", "https://APP.TELIV.COM/x", true},
    {"https://app.teliv.com", "https://app.teliv.com:8443/x", true},
    {"https://app.teliv.com", "https://user:pw@app.teliv.com/", true},
    {"https://app.teliv.com", "https://%61pp.teliv.com/", true},
    {"https://app.teliv.com", "http://app.teliv.com/", false},
    {"https://app.teliv.com", "wss://app.teliv.com/", false},
    {"https://app.teliv.com", "https://id.teliv.com/", false},
    {"https://app.teliv.com", "https://app.teliv.com./", false},
    {"https://app.teliv.com", "https://x.app.teliv.com/", false},
    {"https://app.teliv.com", "https://app.teliv.com.evil.example/", false},
    {"https://app.teliv.com", "https://evil.example\\@app.teliv.com/", false},
    {"https://app.teliv.com", "https://app.teliv.com\\@evil.example/", true},
    {"https://app.teliv.com", "javascript://app.teliv.com/%0aalert(1)", false},
    {"https://app.teliv.com/", "https://app.teliv.com/any/path", true},
    {"https://id.teliv.com", "https://id.teliv.com/signin", true},
    {"https://*.teliv.com", "https://app.teliv.com/", true},
    {"https://*.teliv.com", "https://id.teliv.com/", true},
    {"https://*.teliv.com", "https://a.b.teliv.com/", true},
    {"https://*.teliv.com", "https://x.y.z.teliv.com:444/p?q#f", true},
    {"https://*.teliv.com", "https://TELIV-CDN.TELIV.COM/", true},
    {"https://*.teliv.com", "https://teliv.com/", false},
    {"https://*.teliv.com", "https://.teliv.com/", false},
    {"https://*.teliv.com", "https://evilteliv.com/", false},
    {"https://*.teliv.com", "https://app.evilteliv.com/", false},
    {"https://*.teliv.com", "https://app.teliv.com.evil.example/", false},
    {"https://*.teliv.com", "https://app.teliv.com./", false},
    {"https://*.teliv.com", "https://app.teliv.co/", false},
    {"https://*.teliv.com", "http://app.teliv.com/", false},
    {"https://*.teliv.com", "https://evil.example\\@app.teliv.com/", false},
    {"https://*.teliv.com", "https://evil.example%5C@app.teliv.com/", true},
    {"https://*.teliv.com", "https://\xEF\xBD\x81pp.teliv.com/", true},
    {"https://*.teliv.com", "https://\xD8\xAA\xD9\x84\xDB\x8C\xD9\x88.teliv.com/", true},
    {"https://*.teliv.com", "foo://app.teliv.com/", false},
    {"HTTPS://*.TELIV.COM", "https://app.teliv.com/", true},
    {"https://127.0.0.1", "https://0x7f.1/", true},
    {"https://[::1]", "https://[0:0::1]:8443/", true},
    {"foo://Host", "foo://Host/x", true},
    {"foo://Host", "foo://host/x", false},
};

TEST(HostPattern, Matches) {
  for (const auto& c : kMatches) {
    const auto pattern = HostPattern::compile(c.pattern);
    ASSERT_TRUE(pattern) << c.pattern;
    const auto url = weburl::parse(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(pattern->matches(*url), c.matches) << c.pattern << " against " << c.url;
  }
}

TEST(HostPattern, UrlWithoutHostNeverMatches) {
  const auto pattern = HostPattern::compile("https://*.teliv.com");
  ASSERT_TRUE(pattern);
  EXPECT_FALSE(pattern->matches(*weburl::parse("about:blank")));
  EXPECT_FALSE(pattern->matches(*weburl::parse("data:,app.teliv.com")));
}

}  // namespace
