// The commands are named in three places: the command table the dispatch builds from the
// groups, the permissions (an allow and a deny permission a name) and the capability that grants
// them. A name in one place and not in the others fails here. The one exception: the browser
// product's three names, which are permitted and granted but have no body in this shell.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <string>

#include "manifest/app_context.h"
#include "shell/dispatch.h"
#include "tether/acl.h"

namespace {

using Names = std::set<std::string>;

const Names kWithoutBody = {"ilvo_devtools", "ilvo_private_window", "ilvo_set_options"};

Names table_names() {
  Names names;
  for (const auto& [name, command] : shell::command_table()) names.insert(name);
  return names;
}

// What the application's allow permissions allow.
Names permitted_names(const tether::AppContext& context) {
  Names names;
  for (const auto& [id, permission] : context.acl.at(std::string(tether::kAppAclKey)).permissions) {
    if (id.starts_with("allow-")) names.insert(permission.allowed_commands.begin(), permission.allowed_commands.end());
  }
  return names;
}

// The application's commands the capability grants (the framework's own are "plugin:" keys).
Names granted_names(const tether::AppContext& context) {
  Names names;
  for (const auto& [key, grants] : context.resolved_acl.allowed) {
    if (!key.starts_with("plugin:")) names.insert(key);
  }
  return names;
}

Names minus(const Names& a, const Names& b) {
  Names out;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
  return out;
}

TEST(CommandNames, TheTableThePermissionsAndTheCapabilityAgree) {
  // A grant of a permission that does not exist already fails here.
  auto context = manifest::build_app_context(manifest::compiled_assets(), "/* page api */");
  ASSERT_TRUE(context.ok()) << context.error();
  const Names table = table_names();
  Names named = table;
  named.insert(kWithoutBody.begin(), kWithoutBody.end());
  const Names permitted = permitted_names(*context);
  const Names granted = granted_names(*context);
  EXPECT_EQ(minus(named, permitted), Names{}) << "named without a permission";
  EXPECT_EQ(minus(permitted, named), Names{}) << "permitted without a command";
  EXPECT_EQ(minus(named, granted), Names{}) << "named without a grant";
  EXPECT_EQ(minus(granted, named), Names{}) << "granted without a command";
  for (const auto& name : kWithoutBody) EXPECT_FALSE(table.count(name)) << name << " has a body";
}

}  // namespace
