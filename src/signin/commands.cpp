// The sign-in commands of the platform's page: whether a shared record exists, making one from
// the page's access token or a ticket, and signing out everywhere (optionally wiping this app's
// web data too).
#include "signin/commands.h"

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <type_traits>

#include "commands/args.h"
#include "commands/own_page.h"
#include "shared_signin/shared_signin.h"
#include "signin/last_signed_out.h"
#include "signin/workers.h"
#include "teliv/build_config.h"
#include "weburl/url.h"

namespace signin {
namespace {

using commands::answering;
using commands::Args;
using commands::async_command;
using commands::Command;
using commands::Form;
using commands::is_own_page;
using platform::Result;
using shared_signin::SharedSignin;
using shared_signin::SigninError;
using tether::Json;

constexpr const char* kNotOwnPage = "no";
constexpr const char* kNoResult = "worker";

// Awaits `work` on the blocking pool; none when it ended without a result (it threw).
template <class F>
auto on_blocking_pool(tether::App& app, F work) {
  using Value = decltype(work());
  return app.run_blocking([work = std::move(work)]() mutable -> std::optional<Value> {
    try {
      return work();
    } catch (...) {
      return std::nullopt;
    }
  });
}

template <class T>
Result<Json> as_answer(const shared_signin::Result<T, SigninError>& outcome) {
  if (!outcome) return platform::error(outcome.error().text());
  if constexpr (std::is_void_v<T>)
    return Json(true);
  else
    return Json(outcome.value());
}

Result<Json> signin_state(tether::App&, tether::Request& request) {
  if (!is_own_page(request.window)) return platform::error(kNotOwnPage);
  bool signed_in = false;
  if (shared_signin::shared_signin_enabled()) {
    // A store that fails reads as signed out; no lock is taken and nothing is written.
    const auto record = shared_signin::load_record(SharedSignin::make());
    signed_in = record.ok() && record->has_value();
  }
  return Json{{"signed_in", signed_in}};
}

using Worker = shared_signin::Result<void, SigninError> (*)(SharedSignin&, std::string_view);

// teliv_signin_mint and teliv_signin_share: the same steps around their workers.
tether::Task make_record(tether::App& app, tether::Request request, const char* command,
                         const char* key, Worker worker) {
  auto argument = Args(command, request.payload).string(key);
  if (!argument) {
    request.reply.reject(argument.error());
    co_return;
  }
  if (!is_own_page(request.window)) {
    request.reply.reject(kNotOwnPage);
    co_return;
  }
  if (!shared_signin::shared_signin_enabled()) {
    request.reply.resolve(false);
    co_return;
  }
  auto work = on_blocking_pool(app, [dir = shared_signin::signin_dir(), text = std::move(*argument), worker] {
    SharedSignin context = SharedSignin::make(dir);
    return worker(context, text);
  });
  const auto outcome = co_await work;
  request.reply.answer(outcome ? as_answer(*outcome) : platform::error(kNoResult));
}

void signin_mint(tether::App& app, tether::Request request) {
  make_record(app, std::move(request), "teliv_signin_mint", "access", mint_worker);
}

void signin_share(tether::App& app, tether::Request request) {
  make_record(app, std::move(request), "teliv_signin_share", "ticket", adopt_worker);
}

// The blocking part both forget commands share, for the folder computed on the task.
auto forget_everywhere(tether::App& app) {
  return on_blocking_pool(app, [dir = shared_signin::signin_dir()] {
    SharedSignin context = SharedSignin::make(dir);
    return forget_blocking(context);
  });
}

template <class Outcome>
Result<Json> forget_answer(const Outcome& outcome) {
  if (!outcome) return platform::error(kNoResult);
  return as_answer(*outcome);
}

tether::Task signin_forget(tether::App& app, tether::Request request) {
  if (!shared_signin::shared_signin_enabled()) {
    request.reply.resolve(false);
    co_return;
  }
  auto work = forget_everywhere(app);
  const auto outcome = co_await work;
  request.reply.answer(forget_answer(outcome));
}

// After its own sign-out this app takes the new mark, so the signed-out check finds nothing
// newer. Blocking: reads the sign-in folder.
void take_own_mark() {
  try {
    last_signed_out_at.exchange(shared_signin::read_signed_out_at(shared_signin::signin_dir()));
  } catch (...) {
    // The value stays; the next signed-out check handles the mark.
  }
  shared_signin::signin_log("forget: this app clears its cookies now");
}

// Wipes the calling web view and, once the engine has finished, shows the built-in panel
// address, so the panel never loads with the old session's cookies; then `then`, on the main
// thread. A failure of either step is not reported.
void wipe_and_show_panel(const tether::Window& caller, std::function<void()> then) {
  caller.clear_browsing_data([caller, then = std::move(then)](Result<void>) {
    if (const auto panel = weburl::parse(teliv::kPanelAddress)) (void)caller.navigate(panel->href);
    then();
  });
}

tether::Task signin_forget_here(tether::App& app, tether::Request request) {
  if (!is_own_page(request.window)) {
    request.reply.reject(kNotOwnPage);
    co_return;
  }
  Result<Json> existed = Json(false);
  if (shared_signin::shared_signin_enabled()) {
    auto work = forget_everywhere(app);
    const auto outcome = co_await work;
    existed = forget_answer(outcome);
  }
  if (!existed) {
    request.reply.answer(std::move(existed));
    co_return;
  }
  auto own_mark = app.run_blocking(take_own_mark);
  co_await own_mark;
  wipe_and_show_panel(request.window,
                      [reply = request.reply, existed = std::move(existed)] { reply.answer(existed); });
}

}  // namespace

void add_commands(commands::CommandTable& table) {
  table.emplace("teliv_signin_state", Command{Form::Sync, answering(signin_state)});
  table.emplace("teliv_signin_mint", async_command(signin_mint));
  table.emplace("teliv_signin_share", async_command(signin_share));
  table.emplace("teliv_signin_forget", async_command(signin_forget));
  table.emplace("teliv_signin_forget_here", async_command(signin_forget_here));
}

}  // namespace signin
