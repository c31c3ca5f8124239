// The self-update's commands: its slot's begin and chunk, and the install, as the dispatch calls
// them.
#include "update/commands.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "transfer/download_commands.h"
#include "update/update.h"

namespace update {

namespace {

using commands::answering;
using commands::Command;
using commands::Form;
using platform::Result;
using tether::App;
using tether::Json;
using tether::Request;

constexpr auto kExitGrace = std::chrono::seconds(5);

// The event reaches pages with its keys in the order the payload was built in.
transfer::Emit to_every_window(App& app) {
  return [&app](std::string_view event, const nlohmann::ordered_json& payload) {
    app.emit_text(event, payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  };
}

// Asks the event loop to end with `code`; the process then ends with it. Without a loop to
// deliver the request to, or when the process has not ended a while after the request, it is
// ended here with the same code.
void end_application(App& app, int code) {
  if (app.on_main_thread()) {
    app.exit(code);
    return;
  }
  if (app.post([&app, code] { app.exit(code); })) std::this_thread::sleep_for(kExitGrace);
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

// The self-update verifies on the main thread, so the verifier gets a short leash: a normal
// installer takes well under a second.
transfer::SignaturePolicy main_thread_policy() {
  transfer::SignaturePolicy policy;
  policy.timeout = std::chrono::seconds(10);
  return policy;
}

Result<Json> teliv_update_begin(App& app, Request& request) {
  return transfer::begin_download<transfer::UpdateSlot>(app, request, "teliv_update_begin",
                                                        transfer::update_begin);
}

Result<Json> teliv_update_chunk(App& app, Request& request) {
  return transfer::chunk_download<transfer::UpdateSlot>(
      app, request, "teliv_update_chunk",
      [&app](transfer::UpdateSlot& slot, transfer::ChunkData data) {
        return transfer::update_chunk(slot, data, to_every_window(app));
      });
}

Result<Json> teliv_update_install(App& app, Request&) {
  auto& slot = transfer::slot_of<transfer::UpdateSlot>(app);
  return update_install(slot, [&app](int code) { end_application(app, code); },
                        main_thread_policy());
}

}  // namespace

// A body that throws leaves the slot it held poisoned.
void add_commands(commands::CommandTable& table) {
  table.emplace("teliv_update_begin", Command{Form::Sync, answering(teliv_update_begin)});
  table.emplace("teliv_update_chunk", Command{Form::Sync, answering(teliv_update_chunk)});
  table.emplace("teliv_update_install", Command{Form::Sync, answering(teliv_update_install)});
}

}  // namespace update
