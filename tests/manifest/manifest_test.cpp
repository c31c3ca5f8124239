// The shell's permission tables and the capability's decisions, on the real compiled-in context.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "manifest/app_context.h"
#include "teliv/build_config.h"
#include "tether/acl.h"

namespace {

const tether::AppContext& context() {
  static const tether::AppContext ctx = [] {
    auto built = manifest::build_app_context(manifest::compiled_assets(), "/* page api */");
    if (!built) ADD_FAILURE() << built.error();
    return std::move(built).value();
  }();
  return ctx;
}

std::string https(std::string_view host, std::string_view rest = "/") {
  return "https://" + std::string(host) + std::string(rest);
}

TEST(AppPermissions, SixtyPermissionsEachNamingOneCommand) {
  const auto& app = context().acl.at(std::string(tether::kAppAclKey));
  ASSERT_EQ(app.permissions.size(), 60u);
  const auto names = manifest::command_names();
  ASSERT_EQ(names.size(), 30u);
  for (auto name : names) {
    SCOPED_TRACE(std::string(name));
    std::string hyphens(name);
    std::replace(hyphens.begin(), hyphens.end(), '_', '-');
    const auto& allow = app.permissions.at("allow-" + hyphens);
    const auto& deny = app.permissions.at("deny-" + hyphens);
    EXPECT_EQ(allow.identifier, "allow-" + hyphens);
    EXPECT_EQ(allow.allowed_commands, std::vector<std::string>{std::string(name)});
    EXPECT_TRUE(allow.denied_commands.empty());
    EXPECT_EQ(deny.identifier, "deny-" + hyphens);
    EXPECT_EQ(deny.denied_commands, std::vector<std::string>{std::string(name)});
    EXPECT_TRUE(deny.allowed_commands.empty());
  }
  for (const auto& [id, p] : app.permissions) EXPECT_EQ(id.find('_'), std::string::npos) << id;
  EXPECT_TRUE(app.permissions.count("allow-teliv-rd-set-password"));
  EXPECT_TRUE(app.permissions.count("deny-teliv-signin-forget-here"));
}

TEST(AppPermissions, AllowGroupComesBeforeDenyGroupInTableOrder) {
  const auto& app = context().acl.at(std::string(tether::kAppAclKey));
  std::vector<std::string> ids;
  for (const auto& [id, p] : app.permissions) ids.push_back(id);
  EXPECT_EQ(ids.front(), "allow-ilvo-devtools");
  EXPECT_EQ(ids[29], "allow-tts-stop");
  EXPECT_EQ(ids[30], "deny-ilvo-devtools");
  EXPECT_EQ(ids.back(), "deny-tts-stop");
}

TEST(AppPermissions, NoSetsAndNoDefaultSet) {
  const auto& app = context().acl.at(std::string(tether::kAppAclKey));
  EXPECT_TRUE(app.sets.empty());
  EXPECT_FALSE(app.default_set);
  EXPECT_FALSE(app.sets.count("default"));
}

TEST(AppPermissions, CommandNamesAreSortedAndUnique) {
  const auto names = manifest::command_names();
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), names.size());
  EXPECT_EQ(names.front(), "ilvo_devtools");
  EXPECT_EQ(names.back(), "tts_stop");
}

TEST(AccessTable, ElevenManifestsAnd386Permissions) {
  const auto& acl = context().acl;
  std::vector<std::string> owners;
  std::size_t permissions = 0;
  for (const auto& [owner, m] : acl) {
    owners.push_back(owner);
    permissions += m.permissions.size();
  }
  EXPECT_EQ(owners,
            (std::vector<std::string>{"__app-acl__", "core", "core:app", "core:event", "core:image",
                                      "core:menu", "core:path", "core:resources", "core:tray",
                                      "core:webview", "core:window"}));
  EXPECT_EQ(permissions, 386u);
}

TEST(Grants, OneHundredTwentyTwoKeysWithFourGrantsEach) {
  const auto& allowed = context().resolved_acl.allowed;
  EXPECT_TRUE(context().resolved_acl.denied.empty());
  ASSERT_EQ(allowed.size(), 122u);

  std::map<std::string, std::size_t> per_plugin;
  std::size_t grants = 0, labels = 0, urls = 0, bare = 0;
  for (const auto& [key, list] : allowed) {
    if (key.starts_with("plugin:"))
      ++per_plugin[key.substr(7, key.find('|') - 7)];
    else
      ++bare;
    ASSERT_EQ(list.size(), 4u) << key;
    const char* expected_urls[] = {nullptr, "app", "named", "domain"};
    for (std::size_t i = 0; i < list.size(); ++i) {
      const auto& g = list[i];
      EXPECT_EQ(g.context == tether::CommandGrant::Context::Local, expected_urls[i] == nullptr)
          << key;
      std::vector<std::string> windows;
      for (const auto& w : g.windows) windows.push_back(w.text());
      EXPECT_EQ(windows, (std::vector<std::string>{"main", "teliv-battle-*", "private-*"})) << key;
      EXPECT_TRUE(g.webviews.empty());
      labels += g.windows.size() + g.webviews.size();
      urls += g.url ? 1 : 0;
    }
    grants += list.size();
    EXPECT_EQ(list[1].url->text(), https(teliv::kAppHost, ""));
    EXPECT_EQ(list[2].url->text(), https(teliv::kNamedHost, ""));
    EXPECT_EQ(list[3].url->text(), https("*." + std::string(teliv::kPlatformDomain), ""));
  }
  EXPECT_EQ(bare, 30u);
  EXPECT_EQ(per_plugin, (std::map<std::string, std::size_t>{{"app", 8},
                                                            {"event", 4},
                                                            {"image", 5},
                                                            {"menu", 22},
                                                            {"path", 8},
                                                            {"resources", 1},
                                                            {"tray", 12},
                                                            {"webview", 4},
                                                            {"window", 28}}));
  EXPECT_EQ(grants, 488u);
  EXPECT_EQ(labels, 1464u);
  EXPECT_EQ(urls, 366u);
  for (auto name : manifest::command_names()) EXPECT_TRUE(allowed.count(std::string(name))) << name;
}

TEST(Grants, CoreKeysByRole) {
  const auto& allowed = context().resolved_acl.allowed;
  for (const char* key :
       {"plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to",
        "plugin:window|title", "plugin:window|inner_size", "plugin:window|is_maximized",
        "plugin:window|current_monitor", "plugin:app|version", "plugin:app|identifier",
        "plugin:webview|get_all_webviews", "plugin:webview|toggle_devtools",
        "plugin:resources|close"})
    EXPECT_TRUE(allowed.count(key)) << key;
  for (const char* key : {"plugin:window|set_title", "plugin:window|close", "plugin:window|create",
                          "plugin:webview|create_webview", "plugin:app|set_theme"})
    EXPECT_FALSE(allowed.count(key)) << key;
}

// ---------------------------------------------------------------------------------------------

struct Call {
  std::string key;
  std::string window;
  std::string page;  // empty: a page of the shell's own front end
  bool allowed;
};

std::ostream& operator<<(std::ostream& os, const Call& c) {
  return os << c.key << " from window \"" << c.window << "\" on "
            << (c.page.empty() ? "local" : c.page);
}

platform::Result<std::vector<const tether::CommandGrant*>> check(const tether::ResolvedAcl& acl,
                                                                 const Call& call) {
  std::optional<weburl::Url> page;
  if (!call.page.empty()) page = weburl::parse(call.page);
  EXPECT_TRUE(call.page.empty() || page) << call.page;
  tether::Caller caller{call.key, call.window, call.window, call.page.empty(),
                        page ? &*page : nullptr};
  return tether::check_access(acl, caller);
}

std::vector<Call> edge_cases() {
  const std::string panel(teliv::kPanelAddress);
  const std::string domain(teliv::kPlatformDomain);
  return {
      {"teliv_open_window", "main", panel, true},
      {"teliv_open_window", "teliv-game", panel, false},
      {"teliv_open_window", "teliv-battle-", panel, true},
      {"teliv_open_window", "teliv-battle-7", panel, true},
      {"teliv_open_window", "teliv-battle", panel, false},
      {"teliv_open_window", "Main", panel, false},
      {"teliv_open_window", "main ", panel, false},
      {"teliv_open_window", "private-x", panel, true},
      {"teliv_open_window", "private-", panel, true},
      {"teliv_open_window", "Private-x", panel, false},
      {"teliv_open_window", "", panel, false},
      {"teliv_open_window", "main", "http://" + std::string(teliv::kAppHost) + "/app/", false},
      {"teliv_open_window", "main", https(teliv::kNamedHost, "/login?x=1#y"), true},
      {"teliv_open_window", "main", https("deep.sub." + domain), true},
      {"teliv_open_window", "main", https(domain), false},
      {"teliv_open_window", "main", https("evil" + domain), false},
      {"teliv_open_window", "main", https(domain + ".evil.example"), false},
      {"teliv_open_window", "main", "https://example.com/", false},
      {"teliv_open_window", "main", "wss://" + std::string(teliv::kAppHost) + "/", false},
      {"teliv_open_window", "main", "", true},
      {"teliv_open_window", "teliv-game", "", false},
      {"plugin:window|title", "main", panel, true},
      {"plugin:window|title", "private-1", "", true},
      {"plugin:window|set_title", "main", panel, false},
      {"plugin:window|set_title", "main", "", false},
      {"plugin:event|listen", "teliv-battle-x", panel, true},
      {"ilvo_set_options", "main", panel, true},
      {"ilvo_devtools", "main", panel, true},
      {"tts_stop", "main", panel, true},
      {"Tts_stop", "main", panel, false},
      {"tts_stop ", "main", panel, false},
      {"plugin:window|Title", "main", panel, false},
      {"window|title", "main", panel, false},
  };
}

TEST(Capability, EdgeCases) {
  for (const auto& call : edge_cases()) {
    auto r = check(context().resolved_acl, call);
    EXPECT_EQ(r.ok(), call.allowed) << call;
    if (!r) {
      EXPECT_EQ(r.error(), "Command " + call.key + " not allowed by ACL") << call;
    }
  }
}

TEST(Capability, RemovingTheDeniedTableChangesNothing) {
  tether::ResolvedAcl without = context().resolved_acl;
  without.denied.clear();
  for (const auto& call : edge_cases())
    EXPECT_EQ(check(without, call).ok(), check(context().resolved_acl, call).ok()) << call;
}

TEST(Capability, PlainHttpIsRefusedForEveryCommand) {
  const std::string page = "http://" + std::string(teliv::kAppHost) + "/app/x";
  for (const auto& [key, grants] : context().resolved_acl.allowed) {
    EXPECT_FALSE(check(context().resolved_acl, {key, "main", page, false}).ok()) << key;
    EXPECT_TRUE(check(context().resolved_acl, {key, "main", "", true}).ok()) << key;
  }
}

TEST(Capability, PanelPageInMainMatchesAllThreeRemoteGrants) {
  auto r = check(context().resolved_acl,
                 {"teliv_open_window", "main", std::string(teliv::kPanelAddress), true});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size(), 2u);  // the app host's pattern and the domain's
}

}  // namespace
