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
//
// `input` is UTF-8; ill-formed sequences read as U+FFFD, as a browser decodes such bytes. The
// serialised forms (href and every component) are ASCII. International domain names go through
// UTS #46 with libidn2, which also applies the IDNA2008 label rules: a few names that the
// standard lets through (emoji and other symbols, hyphens at the ends or in places 3 and 4 of a
// non-ASCII label, labels that break the bidi rule) fail here. Non-ASCII hosts longer than
// 4096 bytes fail too. Never throws; memory and time grow linearly with the input.
std::optional<Url> parse(std::string_view input);

}  // namespace weburl
