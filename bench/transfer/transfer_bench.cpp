// Throughput of chunk decoding, of the framework's strict base64 reading, and of a whole streamed
// download into a real file.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <random>
#include <string>

#include "platform/base64.h"
#include "transfer/codec.h"
#include "transfer/downloads.h"

namespace {

std::string random_bytes(std::size_t n) {
  std::mt19937_64 rng(7);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(rng());
  return out;
}

std::string encode(const std::string& bytes) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve(bytes.size() / 3 * 4 + 4);
  for (std::size_t i = 0; i + 2 < bytes.size(); i += 3) {
    std::uint32_t v = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8) | std::uint8_t(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[(v >> s) & 63]);
  }
  return out;
}

// 2 MiB of bytes as the page sends them: one base64 text without line breaks.
const std::string& chunk_text() {
  static const std::string text = encode(random_bytes(2 * 1024 * 1024 / 3 * 3));
  return text;
}

void BM_DecodeBase64(benchmark::State& state) {
  const std::string& text = chunk_text();
  for (auto _ : state) {
    auto bytes = transfer::decode_base64(text);
    benchmark::DoNotOptimize(bytes.value().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_DecodeBase64);

void BM_DecodeBase64WithLineBreaks(benchmark::State& state) {
  std::string text;
  const std::string& plain = chunk_text();
  for (std::size_t i = 0; i < plain.size(); i += 76) text += plain.substr(i, 76) + "\r\n";
  for (auto _ : state) {
    auto bytes = transfer::decode_base64(text);
    benchmark::DoNotOptimize(bytes.value().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_DecodeBase64WithLineBreaks);

// The framework's reading of a byte payload the page API wrote: the same text, padded.
void BM_DecodeBase64Strict(benchmark::State& state) {
  const std::string& text = chunk_text();
  for (auto _ : state) {
    auto bytes = platform::decode_base64(text, platform::Base64Mode::kStrict);
    benchmark::DoNotOptimize(bytes.value().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_DecodeBase64Strict);

// Begin and 32 chunks of 2 MiB through the update slot into its file; bytes are decoded bytes.
void BM_StreamedDownload(benchmark::State& state) {
  static const std::filesystem::path base = std::filesystem::temp_directory_path();
  std::string dir = (base / "tlbench-XXXXXX").string();
  if (!::mkdtemp(dir.data())) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  ::setenv("TMPDIR", dir.c_str(), 1);
  const std::string& text = chunk_text();
  transfer::UpdateSlot slot;
  std::uint64_t received = 0;
  for (auto _ : state) {
    if (!transfer::update_begin(slot, "bench.exe", std::nullopt).ok()) state.SkipWithError("begin failed");
    for (int i = 0; i < 32; ++i) {
      auto r = transfer::update_chunk(slot, text, {});
      if (!r.ok()) state.SkipWithError(r.error().c_str());
      received = r->get<std::uint64_t>();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * received));
  std::filesystem::remove_all(dir);
  ::setenv("TMPDIR", base.c_str(), 1);
}
BENCHMARK(BM_StreamedDownload)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
