// The sign-in commands of the platform's page: whether a shared record exists, making one from
// the page's access token or a ticket, and signing out everywhere (optionally wiping this app's
// web data too).
#include <exception>
#include <filesystem>
#include <optional>
#include <type_traits>

#include "shared_signin/shared_signin.h"
#include "shell/args.h"
#include "shell/dispatch.h"
#include "shell/own_page.h"
#include "signin/last_signed_out.h"
#include "signin/workers.h"
#include "teliv/build_config.h"
#include "weburl/url.h"

namespace shell {
namespace {

using shared_signin::SharedSignin;
using shared_signin::SigninError;
using tether::Json;
using tether::Result;

constexpr const char* kNotOwnPage = "no";
constexpr const char* kNoResult = "worker";

// Runs `work` on the blocking pool and waits for it; none when it ended without a result (it
// threw, or the pool dropped it unrun).
template <class F>
auto on_blocking_pool(tether::App& app, F work) -> std::optional<decltype(work())> {
  try {
    return app.blocking(std::move(work));
  } catch (...) {
    return std::nullopt;
  }
}

template <class T>
Result<Json> as_answer(const shared_signin::Result<T, SigninError>& outcome) {
  if (!outcome) return tether::error(outcome.error().text());
  if constexpr (std::is_void_v<T>)
    return Json(true);
  else
    return Json(outcome.value());
}

Result<Json> signin_state(tether::App&, tether::Request& request) {
  if (!is_own_page(request.window)) return tether::error(kNotOwnPage);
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
Result<Json> make_record(tether::App& app, tether::Request& request, const char* command,
                         const char* key, Worker worker) {
  auto argument = Args(command, request.payload).string(key);
  if (!argument) return std::move(argument).take_error();
  if (!is_own_page(request.window)) return tether::error(kNotOwnPage);
  if (!shared_signin::shared_signin_enabled()) return Json(false);
  auto outcome = on_blocking_pool(app, [dir = shared_signin::signin_dir(), text = std::move(*argument), worker] {
    SharedSignin context = SharedSignin::make(dir);
    return worker(context, text);
  });
  if (!outcome) return tether::error(kNoResult);
  return as_answer(*outcome);
}

Result<Json> signin_mint(tether::App& app, tether::Request& request) {
  return make_record(app, request, "teliv_signin_mint", "access", signin::mint_worker);
}

Result<Json> signin_share(tether::App& app, tether::Request& request) {
  return make_record(app, request, "teliv_signin_share", "ticket", signin::adopt_worker);
}

// The part both forget commands share: whether a record existed, or the error text.
Result<Json> forget_worker(tether::App& app) {
  if (!shared_signin::shared_signin_enabled()) return Json(false);
  auto outcome = on_blocking_pool(app, [dir = shared_signin::signin_dir()] {
    SharedSignin context = SharedSignin::make(dir);
    return signin::forget_blocking(context);
  });
  if (!outcome) return tether::error(kNoResult);
  return as_answer(*outcome);
}

Result<Json> signin_forget(tether::App& app, tether::Request&) { return forget_worker(app); }

// After its own sign-out this app also takes the new mark, so the signed-out check finds nothing
// newer, wipes the calling web view and shows the built-in panel address.
void forget_here_locally(tether::App& app, const tether::Window& caller) {
  const auto mark = on_blocking_pool(app, [dir = shared_signin::signin_dir()] {
    return shared_signin::read_signed_out_at(dir);
  });
  if (mark) signin::last_signed_out_at.exchange(*mark);
  shared_signin::signin_log("forget: this app clears its cookies now");
  (void)caller.clear_browsing_data();
  if (const auto panel = weburl::parse(teliv::kPanelAddress)) (void)caller.navigate(panel->href);
}

Result<Json> signin_forget_here(tether::App& app, tether::Request& request) {
  if (!is_own_page(request.window)) return tether::error(kNotOwnPage);
  auto existed = forget_worker(app);
  if (!existed) return existed;
  forget_here_locally(app, request.window);
  return existed;
}

}  // namespace

void add_signin_commands(CommandTable& table) {
  table.emplace("teliv_signin_state", Command{Form::Sync, answering(signin_state)});
  table.emplace("teliv_signin_mint", Command{Form::Async, answering(signin_mint)});
  table.emplace("teliv_signin_share", Command{Form::Async, answering(signin_share)});
  table.emplace("teliv_signin_forget", Command{Form::Async, answering(signin_forget)});
  table.emplace("teliv_signin_forget_here", Command{Form::Async, answering(signin_forget_here)});
}

}  // namespace shell
