// Reading the body of a call's long string, bounded by the length announced for the string:
// the native side sizes its buffer by the announcement and reads no further than it allows.
#pragma once

#include <gio/gio.h>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tether {

struct BodyBound {
  std::size_t expected;   // what the buffer is sized for first
  std::size_t limit;      // the most the body may hold
};

// A long string of `length` UTF-16 code units as UTF-8 text: at most three bytes per unit.
BodyBound text_body_bound(std::uint64_t length);
// The bytes of a base64 text of `length` digits: at most three per four, rounded up.
BodyBound bytes_body_bound(std::uint64_t length);

// The stream read whole when it holds at most `bound.limit` bytes; none when it holds more, or
// fails. A stream that tells its size is refused unread when that is too much; any other is
// read no more than one byte past the limit. Read in one piece when the size is known or as
// expected. `Buffer` is std::string or std::vector<std::uint8_t>.
template <class Buffer>
std::optional<Buffer> read_bounded(GInputStream* stream, BodyBound bound);

}  // namespace tether
