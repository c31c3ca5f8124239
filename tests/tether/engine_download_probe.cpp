// A bare application of the framework layer with no engine-download configuration: one window
// showing the address given as the only argument. The end-to-end tests show with it that the
// framework saves nothing the web engine downloads unless the application says where.
#include <cstdio>

#include "tether/app.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <address>\n", argv[0]);
    return 2;
  }
  std::string address = argv[1];
  tether::Builder builder;
  builder.setup([address](tether::App& app) -> platform::Result<void> {
    tether::WindowConfig config;
    config.label = "main";
    config.url = address;
    auto window = app.create_window(config);
    if (!window) return std::move(window).take_error();
    return {};
  });
  auto app = builder.build(tether::AppContext{});
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().c_str());
    return 1;
  }
  return app.value()->run();
}
