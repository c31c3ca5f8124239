// The setup step: runs once when the event loop is ready, and creates the main window.
#pragma once

#include <string>

#include "tether/app.h"

namespace shell {

platform::Result<void> setup_shell(tether::App& app, std::string title, const std::string& start_address);

// The main window's address: the first address when it begins with "http", else the
// compiled-in page.
bool is_web_address(const std::string& address);

}  // namespace shell
