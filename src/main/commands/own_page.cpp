#include "commands/own_page.h"

#include "teliv/build_config.h"
#include "weburl/url.h"

namespace shell {

bool is_own_address(std::string_view label, const std::optional<std::string>& current_address) {
  auto panel = weburl::parse(teliv::kPanelAddress);
  if (!current_address || !panel || !panel->host) return false;
  auto page = weburl::parse(*current_address);
  if (!page || page->scheme != "https" || !page->host || *page->host != *panel->host) return false;
  return label == "main";
}

bool is_own_page(const tether::Window& caller) {
  // The calling document and what the web view shows now must both be the own page: either
  // one alone can name a page the other is not.
  if (!is_own_address(caller.label(), caller.document_url())) return false;
  auto address = caller.url();
  return is_own_address(caller.label(),
                        address ? std::optional<std::string>(address.value()) : std::nullopt);
}

}  // namespace shell
