// How the shell runs Windows PowerShell: by name through PATH, without a profile and without
// prompting, with one script as the text of -Command.
#pragma once

#include <string>
#include <vector>

namespace platform {

enum class ExecutionPolicy {
  kDefault,  // the machine's own
  kBypass,   // "-ExecutionPolicy Bypass": nothing is blocked and nothing warns
};

// "powershell", "-NoProfile", "-NonInteractive", with kBypass "-ExecutionPolicy", "Bypass", then
// "-Command" and `script` as one argument.
std::vector<std::string> powershell_command(const std::string& script,
                                            ExecutionPolicy policy = ExecutionPolicy::kDefault);

}  // namespace platform
