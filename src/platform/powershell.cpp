#include "platform/powershell.h"

namespace platform {

std::vector<std::string> powershell_command(const std::string& script, ExecutionPolicy policy) {
  std::vector<std::string> argv{"powershell", "-NoProfile", "-NonInteractive"};
  if (policy == ExecutionPolicy::kBypass) argv.insert(argv.end(), {"-ExecutionPolicy", "Bypass"});
  argv.insert(argv.end(), {"-Command", script});
  return argv;
}

}  // namespace platform
