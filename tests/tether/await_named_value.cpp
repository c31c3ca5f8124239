// Built with the tests as it is; built with AWAIT_TEMPORARY by the test
// tether.awaiting_a_temporary_does_not_compile, which expects the compiler to refuse it.
#include "tether/app.h"

namespace {

tether::Task awaits_blocking_work(tether::App& app, int* out) {
#ifdef AWAIT_TEMPORARY
  *out = co_await app.run_blocking([] { return 1; });
#else
  auto work = app.run_blocking([] { return 1; });
  *out = *out > 0 ? co_await work : 0;
#endif
}

}  // namespace

void await_named_value(tether::App& app, int* out) { awaits_blocking_work(app, out); }
