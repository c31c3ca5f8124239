// The compiled-in application context: everything the framework needs before it can start.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tether/acl.h"

namespace tether {

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::optional<std::string> publisher;
  std::string frontend_folder;            // relative to the configuration
  std::vector<std::string> bundle_icons;
  std::optional<std::string> csp;         // none: no content-security policy
  bool global_page_api = true;
};

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
  static std::optional<SemVer> parse(std::string_view text);
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string name_in_identifier_form;
};

// Compiled-in front-end files: key ("/index.html") to stored (Brotli-compressed) bytes.
class AssetTable {
 public:
  // Keeps a view of `brotli_bytes`, which must outlive the table (compiled-in data does).
  void add(std::string key, std::string_view brotli_bytes);
  // The decompressed bytes of `key`, or nothing.
  std::optional<std::string> get(std::string_view key) const;
  std::vector<std::string> keys() const;
  // Content hashes for the content-security policy; none without a policy.
  std::vector<std::string> csp_hashes(std::string_view key) const;

 private:
  std::map<std::string, std::string_view, std::less<>> files_;
};

// A 16 x 16 RGBA image, rows top to bottom.
struct Icon {
  std::uint32_t width = 16, height = 16;
  std::vector<std::uint8_t> rgba;
};

struct AppContext {
  AppConfig config;
  AssetTable assets;
  Icon default_icon;
  std::optional<Icon> tray_icon;
  PackageInfo package;
  AclTable acl;
  ResolvedAcl resolved_acl;
  std::vector<std::string_view> page_api_scripts;
};

// The framework's page API script (defines window.__TETHER__ and window.__TETHER_INTERNALS__).
std::string_view page_api_script();

// Keys of the core commands this layer has bodies for.
std::vector<std::string> implemented_core_commands();

}  // namespace tether
