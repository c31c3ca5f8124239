/*
 * Reads a command's named arguments out of its call payload and turns them into C++ values, or
 * into an error that names the key and the command. The value getters share one path: lookup finds
 * the key, mismatch checks the JSON type, and decode converts. The optional getters give an empty
 * optional for an absent or null value, while the others report an error.
 */
#include "commands/args.h"

namespace commands {

using platform::Error;
using tether::Json;
using platform::Result;

Error Args::invalid(std::string_view key, const std::string& detail) const {
  return platform::error("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + detail);
}

// Null without an error means that an optional key is absent. A JSON payload that is not an object
// is treated as having no keys, but a bytes payload is an error even for optional keys.
Result<const Json*> Args::lookup(std::string_view key, bool required) const {
  if (payload_.is_bytes())
    return invalid(key, "command " + command_ + " expected a value for key " + std::string(key) +
                            " but the IPC call used a bytes payload");
  const Json* object = payload_.json();
  const Json* value = nullptr;
  if (object && object->is_object()) {
    auto it = object->find(key);
    if (it != object->end()) value = &*it;
  }
  if (!value && required)
    return invalid(key, "command " + command_ + " missing required key " + std::string(key));
  return value;
}

// The JSON reader's own words for a value of the wrong type.
std::optional<std::string> Args::mismatch(const Json& value, Kind kind) const {
  try {
    switch (kind) {
      case Kind::String:
        // Called only to make the reader throw; the catch below turns its message into the detail.
        if (!value.is_string()) (void)value.get<std::string>();
        return std::nullopt;
      case Kind::Number:
        if (!value.is_number()) (void)value.get<double>();
        return std::nullopt;
      case Kind::Count:
        if (!value.is_number()) (void)value.get<std::uint64_t>();
        // Negative numbers and all floating-point ones, even 2.0, fall through to the error text.
        // A signed integer passes if it is not negative.
        if (value.is_number_unsigned()) return std::nullopt;
        if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return std::nullopt;
        return "invalid value: " + value.dump() + ", expected an integer from 0 to 18446744073709551615";
    }
  } catch (const Json::exception& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

template <class T>
Result<std::optional<T>> Args::decode(std::string_view key, bool required, Kind kind) const {
  auto found = lookup(key, required);
  if (!found) return std::move(found).take_error();
  const Json* value = found.value();
  // Null stands for absent only when the key is optional; for a required key it goes on to
  // mismatch and fails there.
  if (!value || (!required && value->is_null())) return std::optional<T>{};
  if (auto detail = mismatch(*value, kind)) return invalid(key, *detail);
  return std::optional<T>(value->get<T>());
}

template <class T>
static Result<T> required(Result<std::optional<T>> decoded) {
  if (!decoded) return std::move(decoded).take_error();
  // Needs a result decoded with `required` set to true: lookup then fails on a missing key, so the
  // optional here is never empty.
  return std::move(*decoded.value());
}

Result<std::string> Args::string(std::string_view key) const {
  return required(decode<std::string>(key, true, Kind::String));
}
Result<std::string_view> Args::text(std::string_view key) const {
  auto found = lookup(key, true);
  if (!found) return std::move(found).take_error();
  const Json& value = *found.value();
  if (auto detail = mismatch(value, Kind::String)) return invalid(key, *detail);
  // Points into the payload's own string without copying, so the view must not outlive the
  // payload.
  return std::string_view(value.get_ref<const std::string&>());
}
Result<Base64Text> Args::base64(std::string_view key) const {
  // Bytes already decoded for this key come first; otherwise the argument must be a text.
  if (const auto* bytes = payload_.decoded_bytes(key)) return Base64Text(std::span<const std::uint8_t>(*bytes));
  auto found = text(key);
  if (!found) return std::move(found).take_error();
  return Base64Text(*found);
}
Result<double> Args::number(std::string_view key) const {
  return required(decode<double>(key, true, Kind::Number));
}
Result<Count> Args::count(std::string_view key) const {
  return required(decode<Count>(key, true, Kind::Count));
}
Result<std::optional<std::string>> Args::optional_string(std::string_view key) const {
  return decode<std::string>(key, false, Kind::String);
}
Result<std::optional<double>> Args::optional_number(std::string_view key) const {
  return decode<double>(key, false, Kind::Number);
}
Result<std::optional<Count>> Args::optional_count(std::string_view key) const {
  return decode<Count>(key, false, Kind::Count);
}

}  // namespace commands
