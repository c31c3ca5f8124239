// The URL case table: one input per line with escapes for bytes that cannot be written plainly.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace weburl_test {

struct Case {
  int line = 0;          // line number in the table, for messages
  std::string input;     // the decoded bytes
  bool stricter = false; // marked "!": refused here although the reference accepts it
  // Marked "~" and written "~INPUT => HREF": the reference follows an older edition of the URL
  // Standard here; HREF (escapes decoded) is the current answer, which this parser gives.
  std::string current_href;
  bool reference_lags() const { return !current_href.empty(); }
};

// Decodes \\ \t \n \r \s \xHH and \u{H...}; throws std::runtime_error on a malformed escape.
std::string decode_escapes(std::string_view line, int line_number);

// Reads every case of the table; throws std::runtime_error when it cannot.
std::vector<Case> load_cases(const std::string& path);

// A printable form of `bytes` for failure messages.
std::string printable(std::string_view bytes);

std::string to_hex(std::string_view bytes);

}  // namespace weburl_test
