// Stands in for the shell's start-up in the command-line mode tests: looks for the switches in
// its whole argument list like the shell does and runs the mode.
//
//   signin_cli_probe [--service ORIGIN CA_FILE | --shipped] ARG...
//
// --service aims the modes at a fake sign-in service; --shipped runs the shell's own entry
// points (which reach the real service: only for paths that make no call). Without either, calls
// go to a closed loopback port. No mode in the arguments: prints "no mode" and exits with 3.
#include <cstdio>
#include <cstring>
#include <string>

#include "signin/cli_modes.h"

int main(int argc, char** argv) {
  auto settings = shared_signin::signin_client_settings();
  settings.origin = "https://127.0.0.1:9";
  bool shipped = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--shipped") == 0) shipped = true;
    if (std::strcmp(argv[i], "--service") == 0 && i + 2 < argc) {
      settings.origin = argv[i + 1];
      settings.ca_file = argv[i + 2];
    }
  }
  const auto mode = signin::cli_mode_from_args(argc, argv);
  if (!mode) {
    std::puts("no mode");
    return 3;
  }
  if (shipped) signin::run_cli_mode(*mode);
  const signin::ContextFactory make = [&settings] {
    auto context = shared_signin::SharedSignin::make();
    context.client = shared_signin::HttpClient(settings);
    return context;
  };
  if (*mode == signin::CliMode::State) signin::run_signin_state_mode(make);
  signin::run_signout_mode(make);
}
