// Access control for page commands: permission manifests, resolved grants and the check that
// every command call passes before it reaches the application's handler.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tether/result.h"
#include "weburl/pattern.h"
#include "weburl/url.h"

namespace tether {

struct Permission {
  std::string identifier;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
};

struct PermissionSet {
  std::string identifier;
  std::vector<std::string> permissions;
};

struct AclManifest {
  std::map<std::string, Permission> permissions;
  std::map<std::string, PermissionSet> sets;
  std::optional<PermissionSet> default_set;
};

// Owner key ("__app-acl__", "core", "core:window", ...) to manifest.
using AclTable = std::map<std::string, AclManifest>;

// Owner key of the application's own manifest. Its permissions are named by bare identifiers
// ("allow-x"); every other manifest's by owner-prefixed ones ("core:window:allow-title").
inline constexpr std::string_view kAppAclKey = "__app-acl__";

// A whole-label, case-sensitive glob where "*" stands for any run of characters.
class LabelGlob {
 public:
  static std::optional<LabelGlob> compile(std::string_view pattern);
  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

struct CommandGrant {
  enum class Context { Local, Remote };
  Context context = Context::Local;
  std::optional<weburl::HostPattern> url;  // set for remote grants
  std::vector<LabelGlob> windows;
  std::vector<LabelGlob> webviews;
};

// Command key ("teliv_open_window", "plugin:window|title") to its grants.
using GrantTable = std::map<std::string, std::vector<CommandGrant>>;

struct ResolvedAcl {
  GrantTable allowed;
  GrantTable denied;
};

// A capability as written: which pages and windows get which permissions.
struct Capability {
  bool local = true;
  std::vector<std::string> remote_urls;       // host-only URL patterns
  std::vector<std::string> windows;           // label globs
  std::vector<std::string> webviews;          // label globs
  std::vector<std::string> permissions;       // "allow-x" (application) or "core:default" style
};

// Reads a capability written as JSON:
//   {"identifier": "...", "description": "...", "local": true, "remote": {"urls": [...]},
//    "windows": [...], "webviews": [...], "permissions": [...]}
// "permissions" is required; "local" defaults to true; unknown keys and wrong types fail.
Result<Capability> parse_capability(std::string_view json);

// The key under which a command of an owner's manifest is called: the bare command name for the
// application ("teliv_open_window"), "plugin:NAME|command" for "core:NAME" and other owners.
std::string command_key(std::string_view owner, std::string_view command);

// Resolves a capability against the manifests into allowed and denied command grants; fails on
// an unknown permission or a pattern that does not compile.
Result<ResolvedAcl> resolve_capability(const Capability& capability, const AclTable& manifests);

// Who is calling: the command key, the calling window's and web view's labels, and the page.
struct Caller {
  std::string_view key;
  std::string_view window_label;
  std::string_view webview_label;
  bool local_page = false;                 // served from the application's own front end
  const weburl::Url* page = nullptr;       // the calling page's parsed address, when remote
};

// The access check: answers the matching grants, or "Command {key} not allowed by ACL".
Result<std::vector<const CommandGrant*>> check_access(const ResolvedAcl& acl, const Caller& caller);

// The framework's own core manifests ("core", "core:app" ... "core:window").
AclTable core_manifests();

// The identifiers of a command's permissions: "allow-"/"deny-" + name with every "_" as "-".
std::string allow_identifier(std::string_view command);
std::string deny_identifier(std::string_view command);

// Makes an application manifest from command names: "allow-"/"deny-" + name with "_" as "-".
AclManifest app_manifest(const std::vector<std::string>& command_names);

}  // namespace tether
