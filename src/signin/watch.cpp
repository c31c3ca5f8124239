#include "signin/watch.h"

#include <system_error>
#include <thread>

#include "commands/fatal.h"
#include "shared_signin/folder.h"
#include "shared_signin/signin.h"
#include "shared_signin/switch.h"
#include "signin/signed_out_check.h"

namespace signin {

bool check_signed_out_elsewhere(const tether::Window& main, const std::string& start_address) {
  // tether's clear waits for WebKit to finish (iterating the main loop when it runs there), so
  // the start address never loads with the old session's cookies.
  const WatchedView view{
      [&] { (void)main.clear_browsing_data(); },
      [&](const std::string& address) { return main.navigate(address).ok(); },
      [&] { return main.url().ok(); },
  };
  return check_signed_out_elsewhere(view, start_address, shared_signin::signin_dir());
}

void window_event_hook(const tether::Window& main, const std::string& start_address,
                       tether::WindowEvent event) {
  if (event == tether::WindowEvent::Focused) (void)check_signed_out_elsewhere(main, start_address);
}

void signed_out_watcher(const tether::Window& main, const std::string& start_address) {
  check_every(kWatchPeriod, [&] { return check_signed_out_elsewhere(main, start_address); });
}

void start_signed_out_watch(tether::App&, const tether::Window& main, const std::string& start_address) {
  if (!shared_signin::shared_signin_enabled()) return;
  // The hook's copy of the window lives in the window's own handlers, which the window drops
  // when it is destroyed.
  main.on_event([main, start_address](tether::WindowEvent event) {
    window_event_hook(main, start_address, event);
  });
  try {
    std::thread([main, start_address] { signed_out_watcher(main, start_address); }).detach();
  } catch (const std::system_error&) {
    commands::fatal("failed to spawn thread");
  }
}

}  // namespace signin
