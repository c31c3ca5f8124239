#include "shell/setup.h"

#include "bridge/scripts.h"
#include "commands/fatal.h"
#include "shell/installer_language.h"
#include "shell/offline_gate.h"
#include "shell/startup.h"
#include "signin/start.h"
#include "signin/watch.h"
#include "transfer/download_commands.h"
#include "weburl/url.h"
#include "windows/init_script.h"

namespace shell {

bool is_web_address(const std::string& address) { return address.compare(0, 4, "http") == 0; }

namespace {

tether::WindowConfig main_window_config(const std::string& first_address, std::string title,
                                        std::string init_script) {
  tether::WindowConfig config;
  config.label = "main";
  if (is_web_address(first_address)) {
    auto url = weburl::parse(first_address);
    if (!url) commands::fatal("invalid start address");
    config.url = url->href;
  } else {
    config.url = "index.html";
    config.local = true;
  }
  config.title = std::move(title);
  config.width = 1280;
  config.height = 800;
  config.min_size = {{480, 360}};
  config.maximized = true;
  config.init_scripts.push_back(std::move(init_script));
  return config;
}

void queue_offline_gate(tether::App& app, const tether::Window& main, const std::string& start_address) {
  if (!is_web_address(start_address)) return;
  (void)app.post([main, title = shell_title(), retry = start_address]() mutable {
    (void)main.with_native([&](GtkWindow*, WebKitWebView* view) {
      install_offline_gate(view, std::move(title), std::move(retry));
    });
  });
}

}  // namespace

platform::Result<void> setup_shell(tether::App& app, std::string title, const std::string& start_address) {
  transfer::register_download_slots(app);
  std::string first_address = signin::start_signin(start_address);

  const auto& config = app.context().config;
  std::string language = read_installer_language(config.publisher, config.identifier,
                                                 config.product_name, run_reg_program);
  auto main = app.create_window(main_window_config(
      first_address, std::move(title),
      windows::main_window_script(start_address, language, bridge::desktop_bridge_script())));
  if (!main) return std::move(main).take_error();

  queue_offline_gate(app, main.value(), start_address);
  signin::start_signed_out_watch(app, main.value(), start_address);
  return {};
}

}  // namespace shell
