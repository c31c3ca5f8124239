// The Dovrel installer bridge's commands: its download slot's begin, chunk and cancel, the
// installer run, the installed list and the launch, as the dispatch calls them.
#include "dovrel/commands.h"

#include "commands/args.h"
#include "dovrel/dovrel.h"
#include "transfer/download_commands.h"

namespace dovrel {

namespace {

using commands::answer_blocking;
using commands::answering;
using commands::Args;
using commands::async_command;
using commands::Command;
using commands::Form;
using platform::Result;
using tether::App;
using tether::Json;
using tether::Request;

Result<Json> teliv_dovrel_begin(App& app, Request& request) {
  return transfer::begin_download<transfer::DovrelSlot>(app, request, "teliv_dovrel_begin",
                                                        transfer::dovrel_begin);
}

Result<Json> teliv_dovrel_chunk(App& app, Request& request) {
  return transfer::chunk_download<transfer::DovrelSlot>(app, request, "teliv_dovrel_chunk",
                                                        transfer::dovrel_chunk);
}

Result<Json> teliv_dovrel_cancel(App& app, Request&) {
  return transfer::dovrel_cancel(transfer::slot_of<transfer::DovrelSlot>(app));
}

Result<Json> teliv_dovrel_launch(App&, Request& request) {
  auto path = Args("teliv_dovrel_launch", request.payload).string("path");
  if (!path) return std::move(path).take_error();
  return dovrel_launch(*path);
}

void teliv_dovrel_install(App& app, Request request) {
  auto slot = transfer::shared_slot_of<transfer::DovrelSlot>(app);
  // `kind` is accepted and not used; a value of the wrong type is still refused.
  auto kind = Args("teliv_dovrel_install", request.payload).optional_string("kind");
  if (!kind) {
    request.reply.reject(kind.error());
    return;
  }
  answer_blocking(app, std::move(request), [slot] { return dovrel_install(*slot); });
}

void teliv_dovrel_installed(App& app, Request request) {
  answer_blocking(app, std::move(request), [] { return dovrel_installed(); });
}

}  // namespace

// A sync body that throws leaves the slot it held poisoned.
void add_commands(commands::CommandTable& table) {
  table.emplace("teliv_dovrel_begin", Command{Form::Sync, answering(teliv_dovrel_begin)});
  table.emplace("teliv_dovrel_chunk", Command{Form::Sync, answering(teliv_dovrel_chunk)});
  table.emplace("teliv_dovrel_cancel", Command{Form::Sync, answering(teliv_dovrel_cancel)});
  table.emplace("teliv_dovrel_launch", Command{Form::Sync, answering(teliv_dovrel_launch)});
  table.emplace("teliv_dovrel_install", async_command(teliv_dovrel_install));
  table.emplace("teliv_dovrel_installed", async_command(teliv_dovrel_installed));
}

}  // namespace dovrel
