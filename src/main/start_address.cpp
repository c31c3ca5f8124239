#include "shell/start_address.h"

#include "weburl/url.h"

namespace shell {

std::string choose_start_address(const std::vector<std::string>& args, const std::string& panel) {
  if (args.size() < 2) return panel;
  const std::string& candidate = args[1];
  auto url = weburl::parse(candidate);
  auto home = weburl::parse(panel);
  if (!url || !home || url->scheme != "https" || !url->host || !home->host || *url->host != *home->host)
    return panel;
  return candidate;
}

}  // namespace shell
