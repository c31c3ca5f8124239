// Every page command passes one access check; the context is built once at start-up.
#include <benchmark/benchmark.h>

#include "manifest/app_context.h"
#include "teliv/build_config.h"
#include "tether/acl.h"

namespace {

// Times single access checks, and the building of the context that they read. The four check
// benchmarks share one context, built on first use and kept for the whole process, so its cost
// falls outside their timed loops; BM_BuildAppContext pays that cost on every iteration instead.
const tether::AppContext& context() {
  static const tether::AppContext ctx =
      manifest::build_app_context(manifest::compiled_assets(), "").value();
  return ctx;
}

void check(benchmark::State& state, const char* key, const char* window, bool local) {
  const auto& acl = context().resolved_acl;
  const auto page = weburl::parse(teliv::kPanelAddress);
  // A remote caller carries a pointer to the parsed panel address and a local one carries null, so
  // page has to stay alive until the loop ends.
  tether::Caller caller{key, window, window, local, local ? nullptr : &*page};
  for (auto _ : state) benchmark::DoNotOptimize(tether::check_access(acl, caller));
}

void BM_CheckAllowedRemote(benchmark::State& state) {
  check(state, "teliv_open_window", "teliv-battle-42", false);
}
void BM_CheckAllowedLocal(benchmark::State& state) {
  check(state, "plugin:window|title", "main", true);
}
void BM_CheckRefusedWindow(benchmark::State& state) {
  check(state, "teliv_open_window", "teliv-game", false);
}
void BM_CheckUnknownKey(benchmark::State& state) {
  check(state, "plugin:window|set_title", "main", false);
}

void BM_BuildAppContext(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(manifest::build_app_context(manifest::compiled_assets(), ""));
}

BENCHMARK(BM_CheckAllowedRemote);
BENCHMARK(BM_CheckAllowedLocal);
BENCHMARK(BM_CheckRefusedWindow);
BENCHMARK(BM_CheckUnknownKey);
BENCHMARK(BM_BuildAppContext)->Unit(benchmark::kMicrosecond);

}  // namespace
