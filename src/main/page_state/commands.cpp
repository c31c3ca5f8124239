// Commands by which the platform's own page tells the shell about its state.
#include "page_state/commands.h"

#include "commands/own_page.h"

namespace page_state {

namespace {

using commands::answering;
using commands::Command;
using commands::Form;
using commands::is_own_page;

platform::Result<tether::Json> show_caller(tether::App&, tether::Request& request) {
  if (!is_own_page(request.window)) return platform::error("gate: not the application's own page");
  auto shown = request.window.show();
  if (!shown) return std::move(shown).take_error();
  return tether::Json(nullptr);
}

platform::Result<tether::Json> app_ready(tether::App&, tether::Request& request) {
  if (!is_own_page(request.window)) return platform::error("ready: not the application's own page");
  return tether::Json(nullptr);
}

}  // namespace

void add_commands(commands::CommandTable& table) {
  table.emplace("teliv_gate_open", Command{Form::Sync, answering(show_caller)});
  table.emplace("teliv_gate_show", Command{Form::Sync, answering(show_caller)});
  table.emplace("teliv_app_ready", Command{Form::Sync, answering(app_ready)});
}

}  // namespace page_state
