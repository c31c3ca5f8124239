// Decoding of a command's JSON arguments, with the texts a page sees for bad ones.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <variant>

#include "platform/result.h"
#include "tether/app.h"

namespace commands {

// A JSON integer from 0 to 2^64 - 1.
using Count = std::uint64_t;

using Base64Text = std::variant<std::string_view, std::span<const std::uint8_t>>;

class Args {
 public:
  Args(std::string_view command, const tether::Payload& payload)
      : command_(command), payload_(payload) {}

  platform::Result<std::string> string(std::string_view key) const;
  // The same string without a copy; it lives as long as the payload.
  platform::Result<std::string_view> text(std::string_view key) const;
  // A base64 text argument: the bytes it stands for when the channel already decoded it,
  // otherwise the text itself, for the command's own decoder. Both live as long as the payload.
  platform::Result<Base64Text> base64(std::string_view key) const;
  platform::Result<double> number(std::string_view key) const;
  platform::Result<Count> count(std::string_view key) const;
  // Missing or null: not given.
  platform::Result<std::optional<std::string>> optional_string(std::string_view key) const;
  platform::Result<std::optional<double>> optional_number(std::string_view key) const;
  platform::Result<std::optional<Count>> optional_count(std::string_view key) const;

 private:
  enum class Kind { String, Number, Count };
  platform::Result<const tether::Json*> lookup(std::string_view key, bool required) const;
  platform::Error invalid(std::string_view key, const std::string& detail) const;
  std::optional<std::string> mismatch(const tether::Json& value, Kind kind) const;
  template <class T>
  platform::Result<std::optional<T>> decode(std::string_view key, bool required, Kind kind) const;

  std::string command_;
  const tether::Payload& payload_;
};

}  // namespace commands
