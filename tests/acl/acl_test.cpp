// Label globs, permission naming, command keys and the framework's core manifests.
#include "tether/acl.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

// Checks label globs against a table of cases, then the rules that turn command names into
// permission identifiers and keys, and last the manifests for the core plugins. The manifest tests
// build on the naming rules: they recompute each identifier from its command and compare. Expected
// counts and names are written out here, so adding or removing a core command or default means
// updating these tables too.
struct GlobCase {
  const char* pattern;
  const char* label;
  bool matches;
};

class LabelGlobTest : public ::testing::TestWithParam<GlobCase> {};

TEST_P(LabelGlobTest, MatchesWholeLabelCaseSensitively) {
  const auto& c = GetParam();
  auto glob = tether::LabelGlob::compile(c.pattern);
  // Stops the case here on failure, because the lines below dereference the result.
  ASSERT_TRUE(glob);
  EXPECT_EQ(glob->matches(c.label), c.matches) << c.pattern << " vs " << c.label;
  EXPECT_EQ(glob->text(), c.pattern);
}

// The cases fix that a pattern covers the whole label, that "*" may stand for nothing, and that
// "?" is an ordinary character. For "a*b" on "abab" the star has to reach past the first "b" to
// the last one. The long run of "a" has no "b" at all, so a matcher that tried every split between
// the stars would do much work before failing.
INSTANTIATE_TEST_SUITE_P(
    Cases, LabelGlobTest,
    ::testing::Values(
        GlobCase{"main", "main", true}, GlobCase{"main", "Main", false},
        GlobCase{"main", "main2", false}, GlobCase{"main", "xmain", false},
        GlobCase{"main", "", false}, GlobCase{"teliv-battle-*", "teliv-battle-", true},
        GlobCase{"teliv-battle-*", "teliv-battle-42", true},
        GlobCase{"teliv-battle-*", "teliv-battle", false},
        GlobCase{"teliv-battle-*", "Teliv-battle-1", false},
        GlobCase{"teliv-battle-*", "x-teliv-battle-1", false},
        GlobCase{"private-*", "private-x", true}, GlobCase{"private-*", "private", false},
        GlobCase{"*", "", true}, GlobCase{"*", "any label", true}, GlobCase{"**", "", true},
        GlobCase{"a*b*c", "abc", true}, GlobCase{"a*b*c", "aXXbYYc", true},
        GlobCase{"a*b*c", "acb", false}, GlobCase{"a*b", "abab", true},
        GlobCase{"a*b", "abba", false}, GlobCase{"*-*", "a-b", true}, GlobCase{"*-*", "ab", false},
        GlobCase{"a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaa", false}, GlobCase{"?", "x", false},
        GlobCase{"?", "?", true}));

TEST(LabelGlob, EmptyPatternDoesNotCompile) { EXPECT_FALSE(tether::LabelGlob::compile("")); }

TEST(PermissionNaming, EveryUnderscoreBecomesAHyphen) {
  EXPECT_EQ(tether::allow_identifier("teliv_rd_set_password"), "allow-teliv-rd-set-password");
  EXPECT_EQ(tether::deny_identifier("teliv_rd_set_password"), "deny-teliv-rd-set-password");
  EXPECT_EQ(tether::allow_identifier("x"), "allow-x");
}

TEST(AppManifest, OneAllowAndOneDenyPerCommandAndNoSets) {
  // The commands go in unsorted, while the expected identifiers are in sorted order, so the test
  // fixes the iteration order as well.
  auto m = tether::app_manifest({"b_c", "a"});
  ASSERT_EQ(m.permissions.size(), 4u);
  std::vector<std::string> ids;
  for (const auto& [id, p] : m.permissions) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string>{"allow-a", "allow-b-c", "deny-a", "deny-b-c"}));
  // Only the identifier gets hyphens; the command inside the permission keeps its underscore.
  EXPECT_EQ(m.permissions.at("allow-b-c").allowed_commands, std::vector<std::string>{"b_c"});
  EXPECT_TRUE(m.permissions.at("allow-b-c").denied_commands.empty());
  EXPECT_EQ(m.permissions.at("deny-b-c").denied_commands, std::vector<std::string>{"b_c"});
  EXPECT_TRUE(m.permissions.at("deny-b-c").allowed_commands.empty());
  EXPECT_TRUE(m.sets.empty());
  EXPECT_FALSE(m.default_set);
}

TEST(CommandKey, AppCommandsAreBareAndPluginsPrefixed) {
  EXPECT_EQ(tether::command_key(tether::kAppAclKey, "teliv_open_window"), "teliv_open_window");
  // The "core:" part of the owner is dropped from the key, while a plugin without it, such as
  // "shell", is used as it stands.
  EXPECT_EQ(tether::command_key("core:window", "title"), "plugin:window|title");
  EXPECT_EQ(tether::command_key("shell", "open"), "plugin:shell|open");
}

// One row per plugin. `permissions` is twice `commands`, as each command has an allow and a deny:
// 15 commands in "core:app" make 30.
struct CoreCount {
  const char* owner;
  std::size_t permissions, commands, defaults;
};

TEST(CoreManifests, CountsOfEveryPlugin) {
  const CoreCount expected[] = {
      {"core:app", 30, 15, 8},   {"core:event", 8, 4, 4},     {"core:image", 10, 5, 5},
      {"core:menu", 44, 22, 22}, {"core:path", 16, 8, 8},     {"core:resources", 2, 1, 1},
      {"core:tray", 24, 12, 12}, {"core:webview", 36, 18, 4}, {"core:window", 156, 78, 28},
  };
  auto table = tether::core_manifests();
  // The nine plugins listed above and "core" itself, which has its own test below.
  ASSERT_EQ(table.size(), 10u);
  std::size_t total = 0;
  for (const auto& c : expected) {
    SCOPED_TRACE(c.owner);
    ASSERT_TRUE(table.count(c.owner));
    const auto& m = table.at(c.owner);
    EXPECT_EQ(m.permissions.size(), c.permissions);
    // A set, because the allow and the deny of one command both add the same name.
    std::set<std::string> commands;
    for (const auto& [id, p] : m.permissions) {
      // Exactly one command in the two lists together; the indexing with [0] below relies on it.
      ASSERT_EQ(p.allowed_commands.size() + p.denied_commands.size(), 1u) << id;
      const auto& command =
          p.allowed_commands.empty() ? p.denied_commands[0] : p.allowed_commands[0];
      EXPECT_EQ(id, p.allowed_commands.empty() ? tether::deny_identifier(command)
                                               : tether::allow_identifier(command));
      EXPECT_EQ(p.identifier, id);
      commands.insert(command);
    }
    EXPECT_EQ(commands.size(), c.commands);
    ASSERT_TRUE(m.default_set);
    EXPECT_EQ(m.default_set->identifier, "default");
    EXPECT_EQ(m.default_set->permissions.size(), c.defaults);
    for (const auto& id : m.default_set->permissions) {
      EXPECT_TRUE(id.starts_with("allow-")) << id;
      // A default may only name a permission that the same manifest defines.
      EXPECT_TRUE(m.permissions.count(id)) << id;
    }
    total += m.permissions.size();
  }
  EXPECT_EQ(total, 326u);
}

TEST(CoreManifests, CoreDefaultNamesTheNinePluginDefaults) {
  auto table = tether::core_manifests();
  const auto& core = table.at("core");
  EXPECT_TRUE(core.permissions.empty());
  EXPECT_TRUE(core.sets.empty());
  ASSERT_TRUE(core.default_set);
  // Compares whole vectors, so the order counts too. These entries carry their owner, unlike the
  // plugins' own defaults, which name permissions such as "allow-title" without it.
  EXPECT_EQ(core.default_set->permissions,
            (std::vector<std::string>{
                "core:app:default", "core:event:default", "core:image:default", "core:menu:default",
                "core:path:default", "core:resources:default", "core:tray:default",
                "core:webview:default", "core:window:default"}));
}

TEST(CoreManifests, CommandNamesAreSnakeCase) {
  for (const auto& [owner, m] : tether::core_manifests())
    for (const auto& [id, p] : m.permissions)
      for (const auto& c : p.allowed_commands) {
        ASSERT_FALSE(c.empty());
        // A hyphen must not appear here: identifiers turn "_" into "-", so "a_b" and "a-b" would
        // both become "allow-a-b".
        for (char ch : c) EXPECT_TRUE((ch >= 'a' && ch <= 'z') || ch == '_') << owner << " " << c;
      }
}

TEST(CoreManifests, WindowDefaultsAreQueriesOnly) {
  auto table = tether::core_manifests();
  for (const auto& id : table.at("core:window").default_set->permissions) {
    EXPECT_FALSE(id.starts_with("allow-set-")) << id;
    EXPECT_NE(id, "allow-close");
    EXPECT_NE(id, "allow-create");
  }
  const auto& defaults = table.at("core:window").default_set->permissions;
  // One query that has to be present, so the test cannot pass on an empty list.
  EXPECT_NE(std::find(defaults.begin(), defaults.end(), "allow-title"), defaults.end());
}

}  // namespace
