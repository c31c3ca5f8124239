#include "shell/start_address.h"

#include <algorithm>

#include "weburl/url.h"

namespace shell {

namespace {
bool has(const std::vector<std::string>& args, const char* flag) {
  return std::find(args.begin(), args.end(), flag) != args.end();
}
}  // namespace

CliMode cli_mode(const std::vector<std::string>& args) {
  if (has(args, "--teliv-signin-state")) return CliMode::SigninState;
  if (has(args, "--teliv-signout")) return CliMode::Signout;
  return CliMode::None;
}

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
