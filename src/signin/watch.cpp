#include "signin/watch.h"

#include <functional>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

#include "commands/fatal.h"
#include "shared_signin/folder.h"
#include "shared_signin/signin.h"
#include "shared_signin/switch.h"
#include "signin/signed_out_check.h"

namespace signin {

namespace {

// The main window as the check sees it. The clearing is the engine's own: the start address is
// only navigated once it has finished, so it never loads with the old session's cookies.
WatchedView watched(const tether::Window& main) {
  return {
      [main](std::function<void()> then) {
        main.clear_browsing_data([then = std::move(then)](tether::Result<void>) { then(); });
      },
      [main](const std::string& address) { return main.navigate(address).ok(); },
      [main] { return main.url().ok(); },
  };
}

}  // namespace

void check_signed_out_elsewhere(const tether::Window& main, const std::string& start_address,
                                std::function<void(bool)> done) {
  check_signed_out_elsewhere(watched(main), start_address, shared_signin::signin_dir(),
                             std::move(done));
}

bool check_signed_out_elsewhere_and_wait(const tether::Window& main,
                                         const std::string& start_address) {
  // The clearing answers also when the window or the loop is gone, so this never waits for ever;
  // should the check drop its continuation unrun, the promise it alone holds breaks.
  auto answered = std::make_shared<std::promise<bool>>();
  auto answer = answered->get_future();
  check_signed_out_elsewhere(main, start_address, [answered = std::move(answered)](bool answers) {
    answered->set_value(answers);
  });
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return false;
  }
}

void window_event_hook(const tether::Window& main, const std::string& start_address,
                       tether::WindowEvent event) {
  if (event == tether::WindowEvent::Focused)
    check_signed_out_elsewhere(main, start_address, [](bool) {});
}

void signed_out_watcher(const tether::Window& main, const std::string& start_address) {
  check_every(kWatchPeriod,
              [&] { return check_signed_out_elsewhere_and_wait(main, start_address); });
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
