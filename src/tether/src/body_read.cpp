#include "body_read.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace tether {

namespace {

constexpr std::size_t kReadStep = 1 << 20;
// Far beyond any length the long-call bounds admit; keeps the bounds' arithmetic in range.
constexpr std::uint64_t kMaxUnits = std::numeric_limits<std::size_t>::max() / 4;

// The stream's size when it can tell it without being read.
std::optional<std::size_t> known_size(GInputStream* stream) {
  if (!G_IS_SEEKABLE(stream) || !g_seekable_can_seek(G_SEEKABLE(stream))) return std::nullopt;
  auto* seekable = G_SEEKABLE(stream);
  goffset start = g_seekable_tell(seekable);
  if (!g_seekable_seek(seekable, 0, G_SEEK_END, nullptr, nullptr)) return std::nullopt;
  goffset end = g_seekable_tell(seekable);
  if (!g_seekable_seek(seekable, start, G_SEEK_SET, nullptr, nullptr) || end < start) return std::nullopt;
  return std::size_t(end - start);
}

template <class Buffer>
std::optional<Buffer> read_within(GInputStream* stream, std::size_t expected, std::size_t limit) {
  Buffer body;
  // One byte more than the body should hold shows whether it ends there.
  std::size_t want = std::min(expected, limit) + 1;
  while (true) {
    std::size_t at = body.size();
    body.resize(want);
    gsize got = 0;
    if (!g_input_stream_read_all(stream, reinterpret_cast<char*>(body.data()) + at, want - at, &got,
                                 nullptr, nullptr))
      return std::nullopt;
    body.resize(at + got);
    if (body.size() > limit) return std::nullopt;
    if (body.size() < want) return body;
    want = std::min(limit + 1, want + std::max(kReadStep, want));
  }
}

}  // namespace

BodyBound text_body_bound(std::uint64_t length) {
  auto units = std::size_t(std::min(length, kMaxUnits));
  return {units, units * 3};
}

BodyBound bytes_body_bound(std::uint64_t length) {
  auto units = std::size_t(std::min(length, kMaxUnits));
  std::size_t bytes = units / 4 * 3 + (units % 4 * 3 + 3) / 4;
  return {bytes, bytes};
}

template <class Buffer>
std::optional<Buffer> read_bounded(GInputStream* stream, BodyBound bound) {
  auto size = known_size(stream);
  if (size && *size > bound.limit) return std::nullopt;
  return read_within<Buffer>(stream, size.value_or(bound.expected), bound.limit);
}

template std::optional<std::string> read_bounded<std::string>(GInputStream*, BodyBound);
template std::optional<std::vector<std::uint8_t>> read_bounded<std::vector<std::uint8_t>>(GInputStream*,
                                                                                          BodyBound);

}  // namespace tether
