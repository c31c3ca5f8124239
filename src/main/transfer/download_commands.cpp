// The download commands: both slots' begin, chunk and cancel, the Dovrel installer bridge and the
// self-update, as the dispatch calls them.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <thread>

#include "dovrel/dovrel.h"
#include "shell/dispatch.h"
#include "shell/setup.h"
#include "shell/startup.h"
#include "transfer/commands.h"

namespace shell {

namespace {

using tether::App;
using tether::Json;
using tether::Request;
using tether::Result;

constexpr auto kExitGrace = std::chrono::seconds(5);

// Every window can call, and both slots are registered before the first window exists.
template <class Slot>
Slot& slot_of(App& app) {
  auto slot = app.state<Slot>();
  if (!slot) fatal("download slot is not registered");
  return *slot;
}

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

// A sync body that ends abnormally answers the call instead of taking the event loop down; a
// slot it held stays poisoned.
template <class F>
Body guarded(F body) {
  return [body](App& app, Request& request) {
    try {
      body(app, request);
    } catch (const std::exception& e) {
      request.reply.reject(std::string("command failed: ") + e.what());
    } catch (...) {
      request.reply.reject("command failed");
    }
  };
}

// Both slots' begin commands: `slot` first, then `filename` and `total`.
template <class Slot, class Begin>
Result<Json> begin_download(App& app, Request& request, std::string_view command, Begin begin) {
  auto& slot = slot_of<Slot>(app);
  Args args(command, request.payload);
  auto filename = args.string("filename");
  if (!filename) return std::move(filename).take_error();
  auto total = args.optional_count("total");
  if (!total) return std::move(total).take_error();
  return begin(slot, *filename, *total);
}

Result<Json> update_begin(App& app, Request& request) {
  return begin_download<transfer::UpdateSlot>(app, request, "teliv_update_begin", transfer::update_begin);
}

Result<Json> update_chunk(App& app, Request& request) {
  auto& slot = slot_of<transfer::UpdateSlot>(app);
  auto data = Args("teliv_update_chunk", request.payload).string("data");
  if (!data) return std::move(data).take_error();
  return transfer::update_chunk(slot, *data, to_every_window(app));
}

Result<Json> update_install(App& app, Request&) {
  auto& slot = slot_of<transfer::UpdateSlot>(app);
  return transfer::update_install(slot, [&app](int code) { end_application(app, code); },
                                  main_thread_policy());
}

Result<Json> dovrel_begin(App& app, Request& request) {
  return begin_download<transfer::DovrelSlot>(app, request, "teliv_dovrel_begin", transfer::dovrel_begin);
}

Result<Json> dovrel_chunk(App& app, Request& request) {
  auto& slot = slot_of<transfer::DovrelSlot>(app);
  auto data = Args("teliv_dovrel_chunk", request.payload).string("data");
  if (!data) return std::move(data).take_error();
  return transfer::dovrel_chunk(slot, *data);
}

Result<Json> dovrel_cancel(App& app, Request&) {
  return transfer::dovrel_cancel(slot_of<transfer::DovrelSlot>(app));
}

Result<Json> dovrel_launch(App&, Request& request) {
  auto path = Args("teliv_dovrel_launch", request.payload).string("path");
  if (!path) return std::move(path).take_error();
  return dovrel::dovrel_launch(*path);
}

void dovrel_install(App& app, Request request) {
  auto slot = app.state<transfer::DovrelSlot>();
  if (!slot) fatal("download slot is not registered");
  auto kind = Args("teliv_dovrel_install", request.payload).optional_string("kind");
  if (!kind) {
    request.reply.reject(kind.error());
    return;
  }
  answer_blocking(app, std::move(request), [slot, kind = std::move(*kind)] { return dovrel::dovrel_install(*slot, kind); });
}

void dovrel_installed(App& app, Request request) {
  answer_blocking(app, std::move(request), [] { return dovrel::dovrel_installed(); });
}

}  // namespace

void register_download_slots(App& app) {
  // A slot that already has a value keeps it.
  (void)app.manage(std::make_shared<transfer::UpdateSlot>());
  (void)app.manage(std::make_shared<transfer::DovrelSlot>());
}

void add_transfer_commands(CommandTable& table) {
  table.emplace("teliv_update_begin", Command{Form::Sync, guarded(answering(update_begin))});
  table.emplace("teliv_update_chunk", Command{Form::Sync, guarded(answering(update_chunk))});
  table.emplace("teliv_update_install", Command{Form::Sync, guarded(answering(update_install))});
  table.emplace("teliv_dovrel_begin", Command{Form::Sync, guarded(answering(dovrel_begin))});
  table.emplace("teliv_dovrel_chunk", Command{Form::Sync, guarded(answering(dovrel_chunk))});
  table.emplace("teliv_dovrel_cancel", Command{Form::Sync, guarded(answering(dovrel_cancel))});
  table.emplace("teliv_dovrel_launch", Command{Form::Sync, guarded(answering(dovrel_launch))});
  table.emplace("teliv_dovrel_install", async_command(dovrel_install));
  table.emplace("teliv_dovrel_installed", async_command(dovrel_installed));
}

}  // namespace shell
