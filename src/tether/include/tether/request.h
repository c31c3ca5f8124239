// A page's call as the application's command handler receives it: the command's name, the
// calling window, the arguments and the one-shot reply.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "tether/acl.h"
#include "tether/result.h"
#include "tether/window.h"

namespace tether {

using Json = nlohmann::json;

// What a page passed as a command's arguments: a JSON value, or raw bytes from a typed array.
struct Payload {
  // A top-level string argument that arrived as the bytes of its base64 text. The text was
  // canonical (whole groups, padded, no stray bits), so encoding the bytes gives it back.
  struct DecodedText {
    std::string key;
    std::vector<std::uint8_t> bytes;
  };
  // Mutable so that json() can put a decoded text back as its string.
  mutable std::variant<Json, std::vector<std::uint8_t>> value;
  mutable std::optional<DecodedText> decoded;

  bool is_bytes() const { return value.index() == 1; }
  // The arguments with every argument as the page passed it (a decoded text encoded again).
  const Json* json() const;
  const std::vector<std::uint8_t>* bytes() const { return std::get_if<1>(&value); }
  // The bytes of the argument `key` when it arrived decoded; none otherwise.
  const std::vector<std::uint8_t>* decoded_bytes(std::string_view key) const {
    return decoded && decoded->key == key ? &decoded->bytes : nullptr;
  }
};

// One-shot answer to a page's call. Thread-safe; the first answer wins.
class Reply {
 public:
  struct State;
  Reply() = default;
  explicit Reply(std::shared_ptr<State> state) : state_(std::move(state)) {}
  void resolve(Json value) const;
  void reject(std::string text) const;
  template <class T>
  void answer(Result<T> result) const {
    if (!result.ok())
      reject(result.error());
    else if constexpr (std::is_void_v<T>)
      resolve(nullptr);
    else
      resolve(Json(std::move(result).value()));
  }
  // Answers a call whose body ended in a fault: "command failed: " and the exception's text,
  // or "command failed" for one that is no std::exception.
  void reject_failure(std::exception_ptr failure) const;
  bool answered() const;

 private:
  std::shared_ptr<State> state_;
};

struct Request {
  std::string command;
  Window window;         // the calling window and its web view
  Payload payload;
  Reply reply;
  std::vector<const CommandGrant*> access;  // grants that admitted the call
};

}  // namespace tether
