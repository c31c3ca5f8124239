// The panel address is parsed for every own-page test and every window address check.
#include <benchmark/benchmark.h>

#include "weburl/pattern.h"
#include "weburl/url.h"

namespace {

// Times address parsing on a plain, an irregular and a non-ASCII input, and one wildcard host
// match. Results go through DoNotOptimize, since nothing else reads them and the compiler could
// drop the work.
constexpr const char* kPanel = "https://app.teliv.com/app/vantoris?standalone=1&sv=1.0.0.10";

void BM_ParsePanelAddress(benchmark::State& state) {
  for (auto _ : state) {
    auto url = weburl::parse(kPanel);
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_ParsePanelAddress);

void BM_ParseTrickyAddress(benchmark::State& state) {
  // The literal holds a single backslash before the at sign, then a mixed-case host, an explicit
  // port 443, and both plain and percent-encoded dot segments.
  const char* input = "HTTPS://evil.example\\@App.Teliv.Com:443/a/./b/../%2e%2e/c?q='x'#f";
  for (auto _ : state) {
    auto url = weburl::parse(input);
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_ParseTrickyAddress);

void BM_ParseInternationalHost(benchmark::State& state) {
  const char* input = "https://\xD8\xAA\xD9\x84\xDB\x8C\xD9\x88.teliv.com/app";
  for (auto _ : state) {
    auto url = weburl::parse(input);
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_ParseInternationalHost);

void BM_WildcardMatch(benchmark::State& state) {
  // Compiled and parsed before the loop, so only the match is timed.
  const auto pattern = weburl::HostPattern::compile("https://*.teliv.com");
  const auto url = weburl::parse(kPanel);
  for (auto _ : state) {
    bool matched = pattern->matches(*url);
    benchmark::DoNotOptimize(matched);
  }
}
BENCHMARK(BM_WildcardMatch);

}  // namespace
