// Builds the application context from the files compiled into the program: the configuration,
// the start page, the default window icon and the capability.
#include "manifest/app_context.h"

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "tether/acl.h"

namespace manifest {

namespace embedded {
std::string_view app_json();
std::string_view capability_json();
std::string_view index_html_br();
std::string_view default_icon_rgba();
}  // namespace embedded

namespace {

using platform::error;
using platform::Result;
using Json = nlohmann::json;

// Side length in pixels. default_icon insists on it, so an icon of another size needs this
// constant changed as well.
constexpr std::uint32_t kIconSize = 16;

// ---------------------------------------------------------------------------------------------
// The configuration file

struct Config {
  // Moves into the context as a whole, while the three texts below end up in its PackageInfo.
  tether::AppConfig app;
  std::string authors;
  std::string description;
  std::string name_in_identifier_form;
};

// A typing error in a key would otherwise leave a field at its default without notice.
Result<void> only_known_keys(const Json& object, std::initializer_list<std::string_view> known,
                             std::string_view where) {
  // Stops at the first key that is not in `known`. A missing key passes here; the code that reads
  // the field decides whether it may be absent.
  for (const auto& item : object.items()) {
    bool listed = false;
    for (auto key : known) listed = listed || item.key() == key;
    if (!listed) return error(std::string(where) + ": unknown key " + item.key());
  }
  return {};
}

// Reads a required text. A missing key and a value of another type give the same error, while an
// empty text is accepted.
Result<std::string> text(const Json& object, const char* key) {
  auto field = object.find(key);
  if (field == object.end() || !field->is_string())
    return error(std::string("app configuration: ") + key + " must be a text");
  return field->get<std::string>();
}

// A reverse domain name of at least two pieces, each of ASCII letters, digits and "-".
bool valid_identifier(std::string_view id) {
  std::size_t pieces = 1;
  // Starting as if a dot came before makes a leading dot fail the same test as a doubled one, and
  // makes the empty text fail at the end.
  char previous = '.';
  for (char c : id) {
    bool word =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (c == '.') {
      if (previous == '.') return false;
      ++pieces;
    } else if (!word) {
      return false;
    }
    previous = c;
  }
  // "ab.cd" ends with previous 'd' and two pieces and passes. "ab." fails on its last dot, and
  // "ab" fails for having one piece only.
  return previous != '.' && pieces >= 2;
}

// Reads and checks all four fields before it assigns one, so a failure leaves `app` untouched.
Result<void> read_identity(const Json& doc, tether::AppConfig& app) {
  auto product = text(doc, "product_name");
  auto version = text(doc, "version");
  auto identifier = text(doc, "identifier");
  auto frontend = text(doc, "frontend_folder");
  // Goes through pointers so that the error can be moved out of the original result. If several
  // fields are wrong, the first in this order is reported.
  for (auto* r : {&product, &version, &identifier, &frontend})
    if (!*r) return std::move(*r).take_error();
  if (!valid_identifier(identifier.value()))
    return error("app configuration: identifier must be a reverse domain name");
  app.product_name = std::move(product).value();
  app.version = std::move(version).value();
  app.identifier = std::move(identifier).value();
  app.frontend_folder = std::move(frontend).value();
  return {};
}

// Only bundle_icons is required, and it may be an empty list. The other fields keep their defaults
// when absent. A failure can leave `app` partly filled, which does no harm because parse_config
// then drops the whole Config.
Result<void> read_options(const Json& doc, tether::AppConfig& app) {
  auto icons = doc.find("bundle_icons");
  if (icons == doc.end() || !icons->is_array())
    return error("app configuration: bundle_icons must be a list of texts");
  for (const auto& icon : *icons) {
    if (!icon.is_string()) return error("app configuration: bundle_icons must be a list of texts");
    app.bundle_icons.push_back(icon.get<std::string>());
  }
  // Null means the same as leaving the key out, here and for publisher.
  if (auto csp = doc.find("csp"); csp != doc.end() && !csp->is_null()) {
    if (!csp->is_string()) return error("app configuration: csp must be a text or null");
    app.csp = csp->get<std::string>();
  }
  if (auto publisher = doc.find("publisher"); publisher != doc.end() && !publisher->is_null()) {
    if (!publisher->is_string())
      return error("app configuration: publisher must be a text or null");
    app.publisher = publisher->get<std::string>();
  }
  // Unlike the two fields above, null is refused here because it is not a boolean.
  if (auto api = doc.find("global_page_api"); api != doc.end()) {
    if (!api->is_boolean())
      return error("app configuration: global_page_api must be true or false");
    app.global_page_api = api->get<bool>();
  }
  return {};
}

// The package object must be there with all three texts. Its keys are checked separately, since
// the check in parse_config sees only the outermost ones.
Result<void> read_package(const Json& doc, Config& config) {
  auto package = doc.find("package");
  if (package == doc.end() || !package->is_object())
    return error("app configuration: package must be an object");
  if (auto r = only_known_keys(*package, {"authors", "description", "name_in_identifier_form"},
                               "app configuration: package");
      !r)
    return r;
  auto authors = text(*package, "authors");
  auto description = text(*package, "description");
  auto identifier_name = text(*package, "name_in_identifier_form");
  for (auto* r : {&authors, &description, &identifier_name})
    if (!*r) return std::move(*r).take_error();
  config.authors = std::move(authors).value();
  config.description = std::move(description).value();
  config.name_in_identifier_form = std::move(identifier_name).value();
  return {};
}

Result<Config> parse_config(std::string_view json) {
  // With exceptions off, a syntax error gives a discarded value, which the next line turns into an
  // ordinary error.
  Json doc = Json::parse(json.begin(), json.end(), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return error("app configuration: not a JSON object");
  // A key added to the configuration must be listed here as well as read below, or the whole file
  // is refused.
  if (auto r =
          only_known_keys(doc,
                          {"product_name", "version", "identifier", "publisher", "frontend_folder",
                           "bundle_icons", "csp", "global_page_api", "package"},
                          "app configuration");
      !r)
    return std::move(r).take_error();
  Config config;
  // These two readers share one signature and fill only the AppConfig; read_package needs the
  // whole Config and is called on its own.
  for (auto step : {&read_identity, &read_options}) {
    if (auto r = step(doc, config.app); !r) return std::move(r).take_error();
  }
  if (auto r = read_package(doc, config); !r) return std::move(r).take_error();
  return config;
}

// ---------------------------------------------------------------------------------------------
// The other parts

Result<tether::PackageInfo> package_info(const tether::AppConfig& app, Config& config) {
  // The version is kept as plain text in AppConfig and is first checked for its form here.
  auto version = tether::SemVer::parse(app.version);
  if (!version)
    return error("app configuration: version " + app.version + " is not a semantic version");
  // Moves the three texts out of `config`, so this can be called only once for each Config; the
  // product name is copied because `app` keeps it.
  return tether::PackageInfo{app.product_name, std::move(*version), std::move(config.authors),
                             std::move(config.description), std::move(config.name_in_identifier_form)};
}

tether::AclTable access_control_table() {
  // The command list is copied into owned strings, so the shell's manifest follows command_names
  // and needs no second list.
  std::vector<std::string> names(command_names().begin(), command_names().end());
  tether::AclTable table = tether::core_manifests();
  table.emplace(tether::kAppAclKey, tether::app_manifest(names));
  return table;
}

// The capability is resolved against `table`, so the shell's own manifest must already be in it.
Result<tether::ResolvedAcl> resolved_grants(const tether::AclTable& table) {
  auto capability = tether::parse_capability(embedded::capability_json());
  if (!capability) return std::move(capability).take_error();
  return tether::resolve_capability(*capability, table);
}

Result<tether::Icon> default_icon() {
  std::string_view rgba = embedded::default_icon_rgba();
  // Four bytes for each pixel: 16 * 16 * 4 = 1024 bytes, and any other length is refused.
  if (rgba.size() != std::size_t(kIconSize) * kIconSize * 4)
    return error("default window icon is not 16 x 16 RGBA");
  return tether::Icon{kIconSize, kIconSize, std::vector<std::uint8_t>(rgba.begin(), rgba.end())};
}

}  // namespace

tether::AssetTable compiled_assets() {
  tether::AssetTable assets;
  assets.add("/index.html", embedded::index_html_br());
  return assets;
}

// Runs the steps in order and returns the first error, dropping the context built so far.
Result<tether::AppContext> build_app_context(tether::AssetTable assets,
                                             std::string_view page_api_script) {
  auto config = parse_config(embedded::app_json());
  if (!config) return std::move(config).take_error();

  tether::AppContext context;
  // From here on config->app is moved from. Later steps must read context.config; only the package
  // texts in `config` are still good.
  context.config = std::move(config->app);
  context.assets = std::move(assets);

  // Takes the product name and version from the context and the remaining texts from `config`.
  auto package = package_info(context.config, config.value());
  if (!package) return std::move(package).take_error();
  context.package = std::move(package).value();

  context.acl = access_control_table();
  // Must come after context.acl is filled, as the grants are worked out from that table.
  auto resolved = resolved_grants(context.acl);
  if (!resolved) return std::move(resolved).take_error();
  context.resolved_acl = std::move(resolved).value();

  auto icon = default_icon();
  if (!icon) return std::move(icon).take_error();
  context.default_icon = std::move(icon).value();
  context.page_api_scripts = {page_api_script};
  return context;
}

}  // namespace manifest
