// Capability files, their resolution against manifests, and the access check on made-up tables.
#include <gtest/gtest.h>

#include "tether/acl.h"

namespace {

using tether::AclManifest;
using tether::AclTable;
using tether::Capability;
using tether::CommandGrant;

// An application with commands "a", "b", "c", a set "ab" and a plugin "thing" whose default set
// holds "x" through a nested set.
AclTable sample_table() {
  AclTable table;
  AclManifest app = tether::app_manifest({"a", "b", "c"});
  app.sets["ab"] = {"ab", {"allow-a", "allow-b"}};
  table.emplace(tether::kAppAclKey, std::move(app));

  AclManifest thing = tether::app_manifest({"x", "y"});
  thing.sets["inner"] = {"inner", {"allow-x"}};
  thing.default_set = tether::PermissionSet{"default", {"inner"}};
  table.emplace("core:thing", std::move(thing));
  return table;
}

Capability sample_capability(std::vector<std::string> permissions) {
  Capability c;
  c.local = true;
  c.remote_urls = {"https://app.example.org", "https://*.example.org"};
  c.windows = {"main", "tab-*"};
  c.permissions = std::move(permissions);
  return c;
}

std::vector<std::string> keys_of(const tether::GrantTable& table) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : table) keys.push_back(k);
  return keys;
}

TEST(Resolve, BareAndPrefixedIdentifiersAndNestedSets) {
  auto r = tether::resolve_capability(sample_capability({"ab", "allow-c", "core:thing:default"}),
                                      sample_table());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(keys_of(r->allowed), (std::vector<std::string>{"a", "b", "c", "plugin:thing|x"}));
  EXPECT_TRUE(r->denied.empty());
}

TEST(Resolve, EveryKeyGetsLocalThenRemoteGrantsWithOwnPatterns) {
  auto r = tether::resolve_capability(sample_capability({"ab"}), sample_table());
  ASSERT_TRUE(r) << r.error();
  const auto& a = r->allowed.at("a");
  const auto& b = r->allowed.at("b");
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[0].context, CommandGrant::Context::Local);
  EXPECT_FALSE(a[0].url);
  EXPECT_EQ(a[1].context, CommandGrant::Context::Remote);
  EXPECT_EQ(a[1].url->text(), "https://app.example.org");
  EXPECT_EQ(a[2].url->text(), "https://*.example.org");
  for (const auto& g : a) {
    ASSERT_EQ(g.windows.size(), 2u);
    EXPECT_EQ(g.windows[0].text(), "main");
    EXPECT_EQ(g.windows[1].text(), "tab-*");
    EXPECT_TRUE(g.webviews.empty());
  }
  // Separate compiled copies, not views of one.
  EXPECT_NE(&a[0].windows[0], &b[0].windows[0]);
  EXPECT_NE(&*a[1].url, &*b[1].url);
}

TEST(Resolve, PermissionNamedTwiceGrantsOnce) {
  auto r =
      tether::resolve_capability(sample_capability({"allow-a", "ab", "allow-a"}), sample_table());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->allowed.at("a").size(), 3u);
}

TEST(Resolve, DenyPermissionsFillTheDeniedTable) {
  auto r = tether::resolve_capability(sample_capability({"ab", "deny-b"}), sample_table());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(keys_of(r->denied), std::vector<std::string>{"b"});
  EXPECT_EQ(r->denied.at("b").size(), 3u);
}

TEST(Resolve, NoLocalPagesMeansRemoteGrantsOnly) {
  auto c = sample_capability({"allow-a"});
  c.local = false;
  auto r = tether::resolve_capability(c, sample_table());
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->allowed.at("a").size(), 2u);
  EXPECT_EQ(r->allowed.at("a")[0].context, CommandGrant::Context::Remote);
}

struct FailCase {
  std::vector<std::string> permissions;
  const char* error;
};

TEST(Resolve, UnknownPermissionsFail) {
  const FailCase cases[] = {
      {{"allow-z"}, "unknown permission allow-z"},
      {{"default"}, "unknown permission default"},  // the application has no default set
      {{"core:nothing:default"}, "unknown permission core:nothing:default"},
      {{"core:thing:allow-q"}, "unknown permission core:thing:allow-q"},
      {{"core:thing:"}, "unknown permission core:thing:"},
      {{"allow-x"}, "unknown permission allow-x"},  // plugin permissions need their owner
  };
  for (const auto& c : cases) {
    auto r = tether::resolve_capability(sample_capability(c.permissions), sample_table());
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(Resolve, SetThatIncludesItselfFails) {
  auto table = sample_table();
  table.at("core:thing").sets["loop"] = {"loop", {"allow-y", "core:thing:loop"}};
  auto r = tether::resolve_capability(sample_capability({"core:thing:loop"}), table);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "permission set core:thing:loop includes itself");
}

TEST(Resolve, PatternsThatDoNotCompileFail) {
  auto bad_window = sample_capability({"allow-a"});
  bad_window.windows.push_back("");
  auto r1 = tether::resolve_capability(bad_window, sample_table());
  ASSERT_FALSE(r1);
  EXPECT_EQ(r1.error(), "invalid window label pattern \"\"");

  auto bad_url = sample_capability({"allow-a"});
  bad_url.remote_urls.push_back("https://app.example.org/path");
  auto r2 = tether::resolve_capability(bad_url, sample_table());
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error(), "invalid remote URL pattern \"https://app.example.org/path\"");
}

// ---------------------------------------------------------------------------------------------

struct Call {
  const char* key;
  const char* window;
  const char* webview;
  bool local;
  const char* url;  // nullptr: no remote page
  bool allowed;
};

class CheckAccessTest : public ::testing::TestWithParam<Call> {};

TEST_P(CheckAccessTest, Decides) {
  static const tether::ResolvedAcl acl = [] {
    auto c = sample_capability({"ab", "allow-c", "deny-c", "core:thing:default"});
    c.webviews = {"side-*"};
    return tether::resolve_capability(c, sample_table()).value();
  }();
  const auto& call = GetParam();
  std::optional<weburl::Url> page;
  if (call.url) {
    page = weburl::parse(call.url);
    ASSERT_TRUE(page) << call.url;
  }
  tether::Caller caller{call.key, call.window, call.webview, call.local, page ? &*page : nullptr};
  auto r = tether::check_access(acl, caller);
  EXPECT_EQ(r.ok(), call.allowed) << call.key << " " << call.window << " "
                                  << (call.url ? call.url : "");
  if (r) {
    EXPECT_FALSE(r->empty());
  } else {
    EXPECT_EQ(r.error(), std::string("Command ") + call.key + " not allowed by ACL");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckAccessTest,
    ::testing::Values(Call{"a", "main", "main", true, nullptr, true},
                      Call{"a", "tab-1", "tab-1", false, "https://app.example.org/x", true},
                      Call{"a", "tab-1", "tab-1", false, "https://deep.sub.example.org/", true},
                      Call{"a", "main", "main", false, "https://example.org/", false},
                      Call{"a", "main", "main", false, "http://app.example.org/", false},
                      Call{"a", "main", "main", false, nullptr, false},
                      Call{"a", "other", "other", true, nullptr, false},
                      Call{"a", "other", "side-1", true, nullptr, true},  // web-view label
                      Call{"plugin:thing|x", "main", "main", true, nullptr, true},
                      Call{"plugin:thing|y", "main", "main", true, nullptr, false},
                      Call{"c", "main", "main", true, nullptr, false},    // denied wins
                      Call{"c", "other", "other", true, nullptr, false},  // denied for any window
                      Call{"A", "main", "main", true, nullptr, false},
                      Call{"", "main", "main", true, nullptr, false}));

TEST(CheckAccess, AnswersEveryMatchingGrant) {
  auto c = sample_capability({"allow-a"});
  auto acl = tether::resolve_capability(c, sample_table()).value();
  auto page = weburl::parse("https://app.example.org/");
  tether::Caller caller{"a", "main", "", false, &*page};
  auto r = tether::check_access(acl, caller);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 2u);  // the app host's pattern and the domain's
  EXPECT_EQ((*r)[0], &acl.allowed.at("a")[1]);
  EXPECT_EQ((*r)[1], &acl.allowed.at("a")[2]);
}

// ---------------------------------------------------------------------------------------------

TEST(ParseCapability, ReadsEveryField) {
  auto c = tether::parse_capability(R"({
    "identifier": "main", "description": "d", "local": false,
    "remote": {"urls": ["https://a.example"]},
    "windows": ["main"], "webviews": ["w"], "permissions": ["allow-a"]})");
  ASSERT_TRUE(c) << c.error();
  EXPECT_FALSE(c->local);
  EXPECT_EQ(c->remote_urls, std::vector<std::string>{"https://a.example"});
  EXPECT_EQ(c->windows, std::vector<std::string>{"main"});
  EXPECT_EQ(c->webviews, std::vector<std::string>{"w"});
  EXPECT_EQ(c->permissions, std::vector<std::string>{"allow-a"});
}

TEST(ParseCapability, LocalDefaultsToTrue) {
  auto c = tether::parse_capability(R"({"permissions": []})");
  ASSERT_TRUE(c) << c.error();
  EXPECT_TRUE(c->local);
  EXPECT_TRUE(c->remote_urls.empty());
}

TEST(ParseCapability, RejectsMalformedFiles) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "capability: not valid JSON"},
      {"{", "capability: not valid JSON"},
      {"[]", "capability: not a JSON object"},
      {R"({})", "capability: permissions missing"},
      {R"({"permissions": "allow-a"})", "capability: permissions must be a list of texts"},
      {R"({"permissions": [1]})", "capability: permissions must be a list of texts"},
      {R"({"permissions": [], "local": "yes"})", "capability: local must be true or false"},
      {R"({"permissions": [], "windows": [null]})", "capability: windows must be a list of texts"},
      {R"({"permissions": [], "remote": []})", "capability: remote must be an object"},
      {R"({"permissions": [], "remote": {"url": []}})", "capability: unknown key remote.url"},
      {R"({"permissions": [], "window": []})", "capability: unknown key window"},
      {R"({"permissions": [], "identifier": 3})", "capability: identifier must be a text"},
  };
  for (const auto& [json, text] : cases) {
    auto c = tether::parse_capability(json);
    ASSERT_FALSE(c) << json;
    EXPECT_EQ(c.error(), text) << json;
  }
}

}  // namespace
