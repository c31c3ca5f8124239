#include "shell/start_address.h"

#include "platform/system_text.h"
#include "platform/text.h"
#include "weburl/url.h"

namespace shell {

std::string choose_start_address(const std::vector<std::string>& args, const std::string& panel) {
  if (args.size() < 2) return panel;
  const std::string& candidate = args[1];
  // An argument that is no text is no address: the URL parser would read its bad bytes as
  // U+FFFD and accept what the user never typed, and the address would reach page scripts. One
  // holding a NUL would reach the web view cut short.
  if (!platform::is_valid_utf8(candidate) || platform::holds_nul(candidate)) return panel;
  auto url = weburl::parse(candidate);
  auto home = weburl::parse(panel);
  if (!url || !home || url->scheme != "https" || !url->host || !home->host || *url->host != *home->host)
    return panel;
  return candidate;
}

}  // namespace shell
