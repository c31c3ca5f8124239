// The remote-desktop engine commands. Each runs as a task that does its engine work on the
// blocking pool and answers when that work ends; outside the remote-desktop panel's shell they
// answer "not the remote-desktop app".
#include "remote/commands.h"

#include <exception>

#include "commands/args.h"
#include "remote/remote.h"

namespace shell {

namespace {

using tether::App;
using tether::Json;
using tether::Request;
using platform::Result;

void rd_info(App& app, Request request) {
  answer_blocking(app, std::move(request), [] { return remote::rd_info(); });
}

void rd_start(App& app, Request request) {
  answer_blocking(app, std::move(request), [] { return remote::rd_start(); });
}

void rd_new_password(App& app, Request request) {
  answer_blocking(app, std::move(request), [] { return remote::rd_new_password(); });
}

void rd_set_password(App& app, Request request) {
  auto password = Args("teliv_rd_set_password", request.payload).string("password");
  if (!password) {
    request.reply.reject(password.error());
    return;
  }
  answer_blocking(app, std::move(request),
                  [password = std::move(*password)] { return remote::rd_set_password(password); });
}

}  // namespace

void add_remote_commands(CommandTable& table) {
  table.emplace("teliv_rd_info", async_command(rd_info));
  table.emplace("teliv_rd_start", async_command(rd_start));
  table.emplace("teliv_rd_new_password", async_command(rd_new_password));
  table.emplace("teliv_rd_set_password", async_command(rd_set_password));
}

}  // namespace shell
