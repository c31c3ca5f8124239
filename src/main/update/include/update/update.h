// The self-update: how the downloaded installer is started, and its install.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "transfer/signature.h"
#include "transfer/slots.h"

namespace update {

// Asks the application's event loop to end with `code`.
using RequestExit = std::function<void(int code)>;

// The start line of an update installer: cmd's start with /S /UPDATE /R, for ".msi" too. Only
// ".exe" and ".msi" files carry a signature that can be verified, so no other kind is started.
std::vector<std::string> update_start_command(const std::filesystem::path& installer);

// teliv_update_install: moves the downloaded installer out of the page's reach (into a private
// folder of its own), checks and verifies it there, starts it without waiting, answers the path
// of the file it started and calls request_exit(0) from a thread of its own 0.9 s later. A refused or
// unstarted installer goes back to the slot's path.
platform::Result<nlohmann::json> update_install(transfer::UpdateSlot& slot,
                                                const RequestExit& request_exit,
                                                const transfer::SignaturePolicy& policy = {});

}  // namespace update
