// The remote-desktop engine commands. Each runs as a task that does its engine work on the
// blocking pool and answers when that work ends; outside the remote-desktop panel's shell they
// answer "not the remote-desktop app".
#include "remote/commands.h"

#include "commands/args.h"
#include "remote/remote.h"

namespace remote {

namespace {

using commands::answer_blocking;
using commands::Args;
using commands::async_command;
using tether::App;
using tether::Request;

void teliv_rd_info(App& app, Request request) {
  answer_blocking(app, std::move(request), [] { return rd_info(); });
}

void teliv_rd_start(App& app, Request request) {
  answer_blocking(app, std::move(request), [] { return rd_start(); });
}

void teliv_rd_new_password(App& app, Request request) {
  answer_blocking(app, std::move(request), [] { return rd_new_password(); });
}

void teliv_rd_set_password(App& app, Request request) {
  auto password = Args("teliv_rd_set_password", request.payload).string("password");
  if (!password) {
    request.reply.reject(password.error());
    return;
  }
  answer_blocking(app, std::move(request),
                  [password = std::move(*password)] { return rd_set_password(password); });
}

}  // namespace

void add_commands(commands::CommandTable& table) {
  table.emplace("teliv_rd_info", async_command(teliv_rd_info));
  table.emplace("teliv_rd_start", async_command(teliv_rd_start));
  table.emplace("teliv_rd_new_password", async_command(teliv_rd_new_password));
  table.emplace("teliv_rd_set_password", async_command(teliv_rd_set_password));
}

}  // namespace remote
