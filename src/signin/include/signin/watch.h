// The signed-out watch on the main window: the check on every gain of keyboard focus (on the
// main thread) and on a watcher thread every 1.5 s until the main web view is gone.
#pragma once

#include <functional>
#include <string>

#include "tether/app.h"
#include "tether/window.h"

namespace signin {

// The check against the main window, with the sign-in folder computed anew; `done` gets whether
// the main web view still answers. From any thread: nothing in it waits for the event loop when
// it runs there.
void check_signed_out_elsewhere(const tether::Window& main, const std::string& start_address,
                                std::function<void(bool)> done);
// The same for a thread other than the main one, which waits for the check to end (also when the
// event loop ends first) and answers what `done` would get.
bool check_signed_out_elsewhere_and_wait(const tether::Window& main,
                                         const std::string& start_address);

// Runs the check when `event` reports that the main window gained the keyboard focus.
void window_event_hook(const tether::Window& main, const std::string& start_address,
                       tether::WindowEvent event);

// The watcher thread's body; returns once the main web view no longer answers.
void signed_out_watcher(const tether::Window& main, const std::string& start_address);

// With shared sign-in on: the focus hook and the watcher thread of the signed-out check.
void start_signed_out_watch(tether::App& app, const tether::Window& main, const std::string& start_address);

}  // namespace signin
