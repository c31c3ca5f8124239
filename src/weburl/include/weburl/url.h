// Parsing of absolute URLs by the WHATWG URL Standard's basic URL parser (no base URL).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace weburl {

struct Url {
  std::string scheme;                  // lower-cased, without ":"
  std::string username;
  std::string password;
  std::optional<std::string> host;     // serialised host: ASCII domain, IPv4 dotted, "[v6]"; "" is the empty host
  std::optional<std::uint16_t> port;   // absent when missing or equal to the scheme's default
  std::string path;                    // serialised path ("/a/b" or an opaque path)
  std::optional<std::string> query;    // without "?"
  std::optional<std::string> fragment; // without "#"
  std::string href;                    // the serialised URL

  bool special() const;                // http, https, ws, wss, ftp, file
};

// Parses `input` as an absolute URL. Failure (any validation error that the standard treats as
// fatal, including a relative reference) is an empty optional.
std::optional<Url> parse(std::string_view input);

}  // namespace weburl
