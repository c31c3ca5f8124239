// The setup step: runs once when the event loop is ready, and creates the main window.
#pragma once

#include <string>

#include "tether/app.h"

namespace shell {

tether::Result<void> setup_shell(tether::App& app, std::string title, const std::string& start_address);

// The main window's address: the first address when it begins with "http", else the
// compiled-in page.
bool is_web_address(const std::string& address);

}  // namespace shell

namespace shell {

// Registers the two empty download slots as managed state.
void register_download_slots(tether::App& app);
// The sign-in at start: the main window's first address (the ticket hand-off address when the
// shared session was renewed, else the start address).
std::string start_signin(const std::string& start_address);
// With shared sign-in on: the focus hook and the watcher thread of the signed-out check.
void start_signed_out_watch(tether::App& app, const tether::Window& main, const std::string& start_address);

}  // namespace shell
