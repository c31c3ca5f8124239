// Access control: label globs, capability resolution and the per-call access check.
#include "tether/acl.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

namespace tether {

// ---------------------------------------------------------------------------------------------
// Label globs

std::optional<LabelGlob> LabelGlob::compile(std::string_view pattern) {
  // An empty pattern could only ever admit an empty label, which no window carries.
  if (pattern.empty()) return std::nullopt;
  LabelGlob glob;
  glob.text_.assign(pattern);
  return glob;
}

bool LabelGlob::matches(std::string_view label) const {
  // Iterative wildcard match: on a mismatch after a "*", let that star swallow one more
  // character and retry. Only the last star needs remembering, so this never recurses.
  const std::string_view p = text_;
  std::size_t pi = 0, li = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (li < label.size()) {
    if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      resume = li;
    } else if (pi < p.size() && p[pi] == label[li]) {
      ++pi;
      ++li;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      li = ++resume;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

// ---------------------------------------------------------------------------------------------
// Manifests

namespace {

std::string hyphenated(std::string_view command) {
  std::string text(command);
  std::replace(text.begin(), text.end(), '_', '-');
  return text;
}

}  // namespace

std::string allow_identifier(std::string_view command) { return "allow-" + hyphenated(command); }
std::string deny_identifier(std::string_view command) { return "deny-" + hyphenated(command); }

AclManifest app_manifest(const std::vector<std::string>& command_names) {
  std::vector<std::string> names = command_names;
  std::sort(names.begin(), names.end());
  AclManifest manifest;
  for (const auto& name : names) {
    std::string allow = allow_identifier(name);
    manifest.permissions.insert_or_assign(allow, Permission{allow, {name}, {}});
  }
  for (const auto& name : names) {
    std::string deny = deny_identifier(name);
    manifest.permissions.insert_or_assign(deny, Permission{deny, {}, {name}});
  }
  return manifest;
}

std::string command_key(std::string_view owner, std::string_view command) {
  if (owner == kAppAclKey) return std::string(command);
  constexpr std::string_view core_prefix = "core:";
  std::string_view plugin =
      owner.starts_with(core_prefix) ? owner.substr(core_prefix.size()) : owner;
  std::string key = "plugin:";
  key.append(plugin).append("|").append(command);
  return key;
}

// ---------------------------------------------------------------------------------------------
// Capability files

namespace {

Result<std::vector<std::string>> string_list(const nlohmann::json& value, const std::string& what) {
  if (!value.is_array()) return error("capability: " + what + " must be a list of texts");
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    if (!item.is_string()) return error("capability: " + what + " must be a list of texts");
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<void> read_remote(const nlohmann::json& remote, Capability& capability) {
  if (!remote.is_object()) return error("capability: remote must be an object");
  for (const auto& [key, value] : remote.items()) {
    if (key != "urls") return error("capability: unknown key remote." + key);
    auto urls = string_list(value, "remote.urls");
    if (!urls) return std::move(urls).take_error();
    capability.remote_urls = std::move(urls).value();
  }
  return {};
}

}  // namespace

Result<Capability> parse_capability(std::string_view json) {
  auto doc = nlohmann::json::parse(json.begin(), json.end(), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return error("capability: not valid JSON");
  if (!doc.is_object()) return error("capability: not a JSON object");

  Capability capability;
  bool has_permissions = false;
  for (const auto& [key, value] : doc.items()) {
    if (key == "identifier" || key == "description") {
      if (!value.is_string()) return error("capability: " + key + " must be a text");
    } else if (key == "local") {
      if (!value.is_boolean()) return error("capability: local must be true or false");
      capability.local = value.get<bool>();
    } else if (key == "remote") {
      if (auto r = read_remote(value, capability); !r) return std::move(r).take_error();
    } else if (key == "windows" || key == "webviews" || key == "permissions") {
      auto list = string_list(value, key);
      if (!list) return std::move(list).take_error();
      if (key == "windows") capability.windows = std::move(list).value();
      if (key == "webviews") capability.webviews = std::move(list).value();
      if (key == "permissions") {
        capability.permissions = std::move(list).value();
        has_permissions = true;
      }
    } else {
      return error("capability: unknown key " + key);
    }
  }
  if (!has_permissions) return error("capability: permissions missing");
  return capability;
}

// ---------------------------------------------------------------------------------------------
// Resolution

namespace {

struct OwnedPermission {
  std::string owner;
  const Permission* permission;
};

// Expands permission and set identifiers into the distinct permissions they stand for.
class PermissionCollector {
 public:
  explicit PermissionCollector(const AclTable& manifests) : manifests_(manifests) {}

  // `relative_owner` is the manifest a bare identifier belongs to: the application's for a
  // capability, the set's own manifest for an entry of a set.
  Result<void> add(std::string_view identifier, std::string_view relative_owner) {
    auto colon = identifier.rfind(':');
    std::string owner(colon == std::string_view::npos ? relative_owner
                                                      : identifier.substr(0, colon));
    std::string name(colon == std::string_view::npos ? identifier : identifier.substr(colon + 1));

    auto manifest = manifests_.find(owner);
    if (manifest == manifests_.end() || name.empty())
      return error("unknown permission " + std::string(identifier));
    const AclManifest& m = manifest->second;

    if (name == "default" && m.default_set) return add_set(owner, *m.default_set);
    if (auto p = m.permissions.find(name); p != m.permissions.end()) {
      if (seen_.emplace(owner, name).second) found_.push_back({owner, &p->second});
      return {};
    }
    if (auto s = m.sets.find(name); s != m.sets.end()) return add_set(owner, s->second);
    return error("unknown permission " + std::string(identifier));
  }

  const std::vector<OwnedPermission>& found() const { return found_; }

 private:
  Result<void> add_set(const std::string& owner, const PermissionSet& set) {
    std::string path = owner + ":" + set.identifier;
    if (std::find(open_sets_.begin(), open_sets_.end(), path) != open_sets_.end())
      return error("permission set " + path + " includes itself");
    open_sets_.push_back(path);
    for (const auto& entry : set.permissions) {
      if (auto r = add(entry, owner); !r) return r;
    }
    open_sets_.pop_back();
    return {};
  }

  const AclTable& manifests_;
  std::set<std::pair<std::string, std::string>> seen_;
  std::vector<OwnedPermission> found_;
  std::vector<std::string> open_sets_;
};

Result<std::vector<LabelGlob>> compile_globs(const std::vector<std::string>& patterns,
                                             std::string_view what) {
  std::vector<LabelGlob> globs;
  globs.reserve(patterns.size());
  for (const auto& text : patterns) {
    auto glob = LabelGlob::compile(text);
    if (!glob) return error("invalid " + std::string(what) + " label pattern \"" + text + "\"");
    globs.push_back(std::move(*glob));
  }
  return globs;
}

Result<CommandGrant> make_grant(const Capability& capability, const std::string* remote_url) {
  CommandGrant grant;
  if (remote_url) {
    grant.context = CommandGrant::Context::Remote;
    grant.url = weburl::HostPattern::compile(*remote_url);
    if (!grant.url) return error("invalid remote URL pattern \"" + *remote_url + "\"");
  }
  auto windows = compile_globs(capability.windows, "window");
  if (!windows) return std::move(windows).take_error();
  auto webviews = compile_globs(capability.webviews, "web view");
  if (!webviews) return std::move(webviews).take_error();
  grant.windows = std::move(windows).value();
  grant.webviews = std::move(webviews).value();
  return grant;
}

// The capability's grants for one command: the local one first, then one per remote pattern.
// Every call compiles its own patterns, so no two grants share a compiled pattern.
Result<std::vector<CommandGrant>> make_grants(const Capability& capability) {
  std::vector<CommandGrant> grants;
  grants.reserve(capability.remote_urls.size() + 1);
  if (capability.local) {
    auto grant = make_grant(capability, nullptr);
    if (!grant) return std::move(grant).take_error();
    grants.push_back(std::move(grant).value());
  }
  for (const auto& url : capability.remote_urls) {
    auto grant = make_grant(capability, &url);
    if (!grant) return std::move(grant).take_error();
    grants.push_back(std::move(grant).value());
  }
  return grants;
}

Result<void> fill_table(const std::set<std::string>& keys, const Capability& capability,
                        GrantTable& table) {
  for (const auto& key : keys) {
    auto grants = make_grants(capability);
    if (!grants) return std::move(grants).take_error();
    auto& list = table[key];
    for (auto& grant : grants.value()) list.push_back(std::move(grant));
  }
  return {};
}

}  // namespace

Result<ResolvedAcl> resolve_capability(const Capability& capability, const AclTable& manifests) {
  PermissionCollector collector(manifests);
  for (const auto& identifier : capability.permissions) {
    if (auto r = collector.add(identifier, kAppAclKey); !r) return std::move(r).take_error();
  }

  std::set<std::string> allowed_keys, denied_keys;
  for (const auto& [owner, permission] : collector.found()) {
    for (const auto& command : permission->allowed_commands)
      allowed_keys.insert(command_key(owner, command));
    for (const auto& command : permission->denied_commands)
      denied_keys.insert(command_key(owner, command));
  }

  ResolvedAcl resolved;
  if (auto r = fill_table(allowed_keys, capability, resolved.allowed); !r)
    return std::move(r).take_error();
  if (auto r = fill_table(denied_keys, capability, resolved.denied); !r)
    return std::move(r).take_error();
  return resolved;
}

// ---------------------------------------------------------------------------------------------
// The access check

namespace {

bool context_matches(const CommandGrant& grant, const Caller& caller) {
  if (grant.context == CommandGrant::Context::Local) return caller.local_page;
  return caller.page != nullptr && grant.url && grant.url->matches(*caller.page);
}

bool any_matches(const std::vector<LabelGlob>& globs, std::string_view label) {
  return std::any_of(globs.begin(), globs.end(),
                     [&](const LabelGlob& glob) { return glob.matches(label); });
}

bool caller_matches(const CommandGrant& grant, const Caller& caller) {
  return context_matches(grant, caller) && (any_matches(grant.windows, caller.window_label) ||
                                            any_matches(grant.webviews, caller.webview_label));
}

Error refusal(std::string_view key) {
  std::string text = "Command ";
  text.append(key).append(" not allowed by ACL");
  return Error{std::move(text)};
}

}  // namespace

Result<std::vector<const CommandGrant*>> check_access(const ResolvedAcl& acl,
                                                      const Caller& caller) {
  const std::string key(caller.key);
  // A deny rule refuses every caller on a page its context admits, whatever the window.
  if (auto denied = acl.denied.find(key); denied != acl.denied.end()) {
    for (const auto& grant : denied->second)
      if (context_matches(grant, caller)) return refusal(caller.key);
  }

  auto allowed = acl.allowed.find(key);
  if (allowed == acl.allowed.end()) return refusal(caller.key);

  std::vector<const CommandGrant*> matching;
  for (const auto& grant : allowed->second)
    if (caller_matches(grant, caller)) matching.push_back(&grant);
  if (matching.empty()) return refusal(caller.key);
  return matching;
}

}  // namespace tether
