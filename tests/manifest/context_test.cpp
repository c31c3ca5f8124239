// The assembled application context: identity, package, assets, icon, page scripts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>

#include "ico.h"
#include "manifest/app_context.h"
#include "teliv/build_config.h"

namespace {

using nlohmann::json;

tether::AppContext build() {
  auto built = manifest::build_app_context(manifest::compiled_assets(), "/* page api */");
  EXPECT_TRUE(built) << (built ? "" : built.error());
  return std::move(built).value();
}

// Everything the context holds, written out, so that two contexts can be compared whole.
json describe(const tether::AppContext& c) {
  json out;
  out["config"] = {c.config.product_name,
                   c.config.version,
                   c.config.identifier,
                   c.config.publisher.value_or("<none>"),
                   c.config.frontend_folder,
                   c.config.bundle_icons,
                   c.config.csp.value_or("<none>"),
                   c.config.global_page_api};
  for (const auto& key : c.assets.keys())
    out["assets"][key] = c.assets.get(key).value_or("<damaged>");
  out["icon"] = {c.default_icon.width, c.default_icon.height, c.default_icon.rgba};
  out["tray"] = c.tray_icon.has_value();
  const auto& p = c.package;
  out["package"] = {p.name,          p.version.major, p.version.minor,
                    p.version.patch, p.version.pre,   p.version.build,
                    p.authors,       p.description,   p.name_in_identifier_form};
  for (const auto& [owner, m] : c.acl) {
    auto& o = out["acl"][owner];
    for (const auto& [id, perm] : m.permissions)
      o["permissions"][id] = {perm.identifier, perm.allowed_commands, perm.denied_commands};
    for (const auto& [id, set] : m.sets) o["sets"][id] = {set.identifier, set.permissions};
    if (m.default_set) o["default"] = {m.default_set->identifier, m.default_set->permissions};
  }
  for (const auto* table : {&c.resolved_acl.allowed, &c.resolved_acl.denied}) {
    json& t = out[table == &c.resolved_acl.allowed ? "allowed" : "denied"];
    t = json::object();
    for (const auto& [key, grants] : *table)
      for (const auto& g : grants) {
        json windows = json::array(), webviews = json::array();
        for (const auto& w : g.windows) windows.push_back(w.text());
        for (const auto& w : g.webviews) webviews.push_back(w.text());
        t[key].push_back({g.context == tether::CommandGrant::Context::Local,
                          g.url ? g.url->text() : "", windows, webviews});
      }
  }
  for (auto s : c.page_api_scripts) out["scripts"].push_back(std::string(s));
  return out;
}

TEST(Context, TwoBuildsAreEqualWhateverTheEnvironment) {
  const json first = describe(build());
  ::setenv("TELIV_APP_HOST", "evil.example", 1);
  ::setenv("TELIV_PANEL", "other", 1);
  ::setenv("HOME", "/nonexistent", 1);
  const json second = describe(build());
  ::unsetenv("TELIV_APP_HOST");
  ::unsetenv("TELIV_PANEL");
  EXPECT_EQ(first, second);
  EXPECT_EQ(first["allowed"].size(), 122u);
}

TEST(Context, Identity) {
  const auto c = build();
  const std::string panel(teliv::kPanelName);
  EXPECT_EQ(c.config.product_name, "Teliv-" + panel);
  EXPECT_EQ(c.config.version, "1.0.0");
  EXPECT_EQ(c.config.identifier, "io.teliv.desktop." + panel);
  EXPECT_FALSE(c.config.publisher);
  EXPECT_EQ(c.config.frontend_folder, "../dist-stub");
  EXPECT_FALSE(c.config.csp);
  EXPECT_TRUE(c.config.global_page_api);
  // The panel's own icons, or the default ones for a panel that has none.
  const std::string dir = std::string("../panels/") + TELIV_ICONS_PANEL + "/desktop-icons/";
  EXPECT_EQ(c.config.bundle_icons,
            (std::vector<std::string>{dir + "32x32.png", dir + "128x128.png",
                                      dir + "128x128@2x.png", dir + "icon.png", dir + "icon.ico"}));
  // The installer-language lookup takes the identifier's second piece.
  EXPECT_EQ(c.config.identifier.substr(3, 5), "teliv");
}

TEST(Context, VantorisIdentity) {
  if (teliv::kPanelName != "vantoris") GTEST_SKIP() << "built for another panel";
  const auto c = build();
  EXPECT_EQ(c.config.product_name, "Teliv-vantoris");
  EXPECT_EQ(c.config.identifier, "io.teliv.desktop.vantoris");
  EXPECT_EQ(c.package.description, "Teliv desktop standalone \xe2\x80\x94 vantoris");
  EXPECT_EQ(c.package.name_in_identifier_form, "teliv_vantoris");
}

TEST(Context, PackageInfo) {
  const auto c = build();
  EXPECT_EQ(c.package.name, c.config.product_name);
  EXPECT_EQ(c.package.version, (tether::SemVer{1, 0, 0, "", ""}));
  EXPECT_TRUE(c.package.version.pre.empty());
  EXPECT_TRUE(c.package.version.build.empty());
  EXPECT_EQ(c.package.authors, "Teliv");
  // The panel name in identifier form: "remote-desktop" gives teliv_remote_desktop.
  EXPECT_EQ(c.package.name_in_identifier_form, std::string("teliv_") + TELIV_PANEL_IDENT);
}

TEST(Context, StartPageIsAnEmptyBodiedDocument) {
  const auto c = build();
  EXPECT_EQ(c.assets.keys(), std::vector<std::string>{"/index.html"});
  auto page = c.assets.get("/index.html");
  ASSERT_TRUE(page);
  EXPECT_TRUE(std::regex_search(*page, std::regex("^<!doctype html>", std::regex::icase)));
  EXPECT_TRUE(std::regex_search(*page, std::regex("<html[ >][\\s\\S]*</html>")));
  EXPECT_TRUE(std::regex_search(*page, std::regex("<body>\\s*</body>")));
  EXPECT_TRUE(c.assets.csp_hashes("/index.html").empty());
  for (const char* key : {"index.html", "/", "/favicon.ico", "/index.html?x", ""})
    EXPECT_FALSE(c.assets.get(key)) << key;
}

// get() decodes Brotli, so an answer equal to the source file shows it was stored compressed.
TEST(Context, StartPageIsTheDistStubFile) {
  std::ifstream in(TELIV_DIST_STUB "/index.html", std::ios::binary);
  ASSERT_TRUE(in);
  std::string source(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(build().assets.get("/index.html"), source);
}

TEST(Context, DefaultIconIsTheIcoSixteenPixelImage) {
  const auto c = build();
  EXPECT_EQ(c.default_icon.width, 16u);
  EXPECT_EQ(c.default_icon.height, 16u);
  ASSERT_EQ(c.default_icon.rgba.size(), 1024u);
  EXPECT_FALSE(c.tray_icon);

  std::ifstream in(std::string(TELIV_ICONS_DIR) + "/icon.ico", std::ios::binary);
  std::string ico(std::istreambuf_iterator<char>(in), {});
  auto expected = manifest::ico::bmp_entry_rgba(ico, 16);
  ASSERT_TRUE(expected) << expected.error();
  EXPECT_EQ(c.default_icon.rgba, *expected);
}

TEST(Context, OnePageApiScript) {
  const auto c = build();
  ASSERT_EQ(c.page_api_scripts.size(), 1u);
  EXPECT_EQ(c.page_api_scripts[0], "/* page api */");
}

TEST(Context, ContextSurvivesAMove) {
  auto c = build();
  tether::AppContext moved = std::move(c);
  EXPECT_TRUE(moved.assets.get("/index.html"));
  EXPECT_EQ(moved.resolved_acl.allowed.size(), 122u);
}

}  // namespace
