#include "commands/own_page.h"

#include "teliv/build_config.h"
#include "weburl/url.h"

namespace commands {

namespace {

// The host of the built-in panel address; empty when the address has none.
const std::string& panel_host() {
  static const std::string host = [] {
    auto panel = weburl::parse(teliv::kPanelAddress);
    return panel && panel->host ? *panel->host : std::string();
  }();
  return host;
}

}  // namespace

bool is_own_address(std::string_view label, const std::optional<std::string>& current_address) {
  if (!current_address || panel_host().empty()) return false;
  auto page = weburl::parse(*current_address);
  if (!page || page->scheme != "https" || !page->host || *page->host != panel_host()) return false;
  return label == "main";
}

bool is_own_page(const tether::Window& caller) {
  // The calling document and what the web view shows now must both be the own page: either
  // one alone can name a page the other is not.
  const auto& document = caller.document_url();
  if (!is_own_address(caller.label(), document)) return false;
  auto address = caller.url();
  if (!address) return false;
  return address.value() == *document || is_own_address(caller.label(), address.value());
}

}  // namespace commands
