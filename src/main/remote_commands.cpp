// The remote-desktop engine commands. Each runs as a task and does its engine work on the
// blocking pool; outside the remote-desktop panel's shell they answer "not the remote-desktop app".
#include <exception>

#include "remote/remote.h"
#include "shell/dispatch.h"

namespace shell {

namespace {

using tether::App;
using tether::Json;
using tether::Request;
using tether::Result;

void rd_info(App& app, Request& request) {
  answer_blocking(app, request, [] { return remote::rd_info(); });
}

void rd_start(App& app, Request& request) {
  answer_blocking(app, request, [] { return remote::rd_start(); });
}

void rd_new_password(App& app, Request& request) {
  answer_blocking(app, request, [] { return remote::rd_new_password(); });
}

void rd_set_password(App& app, Request& request) {
  auto password = Args("teliv_rd_set_password", request.payload).string("password");
  if (!password) {
    request.reply.reject(password.error());
    return;
  }
  answer_blocking(app, request,
                  [password = std::move(*password)] { return remote::rd_set_password(password); });
}

}  // namespace

void add_remote_commands(CommandTable& table) {
  table.emplace("teliv_rd_info", Command{Form::Async, rd_info});
  table.emplace("teliv_rd_start", Command{Form::Async, rd_start});
  table.emplace("teliv_rd_new_password", Command{Form::Async, rd_new_password});
  table.emplace("teliv_rd_set_password", Command{Form::Async, rd_set_password});
}

}  // namespace shell
