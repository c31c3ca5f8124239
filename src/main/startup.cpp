#include "shell/startup.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "commands/fatal.h"
#include "manifest/app_context.h"
#include "platform/identity.h"
#include "shell/dispatch.h"
#include "shell/engine_downloads.h"
#include "shell/setup.h"
#include "shell/start_address.h"
#include "signin/cli_modes.h"
#include "teliv/build_config.h"

namespace shell {

std::string shell_title() {
  return (platform::user_default_ui_language() & 0x3FF) == 0x29 ? "کوروان" : "Corvane";
}

namespace {

// Builds the compiled-in context on a thread with an 8 MiB stack and waits for it.
tether::AppContext build_context_on_own_thread() {
  struct Job {
    std::optional<tether::AppContext> context;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  int err = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        pthread_setname_np(pthread_self(), "gen-app-context");
        auto built = manifest::build_app_context(manifest::compiled_assets(), tether::page_api_script());
        if (!built) commands::fatal("failed to build the application context: " + built.error());
        static_cast<Job*>(data)->context = std::move(built).value();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (err != 0) commands::fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(err));
  pthread_join(thread, nullptr);
  return std::move(*job.context);
}

void default_env(const char* name) {
  if (!std::getenv(name)) setenv(name, "1", 0);
}

}  // namespace

void run_shell(int argc, char** argv) {
  tether::AppContext context = build_context_on_own_thread();
  platform::set_app_user_model_id(context.config.identifier);

  if (auto mode = signin::cli_mode_from_args(argc, argv)) signin::run_cli_mode(*mode);
  std::vector<std::string> args(argv, argv + argc);

  default_env("WEBKIT_DISABLE_DMABUF_RENDERER");
  default_env("WEBKIT_DISABLE_COMPOSITING_MODE");

  // Lives until the process ends; the setup step and what it starts refer to it.
  static const std::string start_address = choose_start_address(args, std::string(teliv::kPanelAddress));
  std::string title = shell_title();

  tether::Builder builder;
  builder.handler([](tether::Request request) {
    return dispatch_command(*tether::current_app(), std::move(request));
  });
  builder.engine_downloads(engine_download_rules());
  builder.setup([title = std::move(title)](tether::App& app) mutable {
    return setup_shell(app, std::move(title), start_address);
  });
  auto app = builder.build(std::move(context));
  if (!app) commands::fatal("error while running teliv desktop shell: " + app.error());
  int code = app.value()->run();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace shell
