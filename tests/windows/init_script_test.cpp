/*
 * Pins the exact text that windows::quoted_literal and the two script builders produce. The
 * literal cases compare whole outputs, then one broad input checks only that the result is valid
 * UTF-8. The script cases fix the order of the globals and the bridge text, and the newline after
 * each global.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include "windows/init_script.h"

namespace {

TEST(QuotedLiteral, EscapesWhatCouldEndOrBendTheString) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", R"("")"},
      {"https://app.teliv.com/app/vantoris?standalone=1&sv=1.0.0.10",
       R"("https://app.teliv.com/app/vantoris?standalone=1&sv=1.0.0.10")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\t\r\n", R"("\t\r\n")"},
      {std::string("x\0y", 3), R"("x\0y")"},
      {std::string("\0" "1", 2), R"("\u{0}1")"},
      {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      {"\xc2\x85", R"("\u{85}")"},
      {"</script>", R"("</script>")"},
      {"کوروان", "\"کوروان\""},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      // Bytes that are not UTF-8 read as U+FFFD, one each: the script stays valid UTF-8.
      {"a\xff\xfe" "b", "\"a\ufffd\ufffdb\""},
      {"\xc2", "\"\ufffd\""},
      {"\xc0\xaf", "\"\ufffd\ufffd\""},          // an overlong "/"
      {"\xed\xa0\x80", "\"\ufffd\ufffd\ufffd\""},  // an encoded surrogate
      {"\xf4\x90\x80\x80", "\"\ufffd\ufffd\ufffd\ufffd\""},  // above U+10FFFF
      {"\xe2\x82", "\"\ufffd\ufffd\""},
      {"\xc2\x85\xff\"", "\"\\u{85}\ufffd\\\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(windows::quoted_literal(c.in), c.out);
}

TEST(QuotedLiteral, IsValidUtf8WhateverTheInput) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(char(b));
  // Puts each byte value after a three-byte lead and in third place of a four-byte sequence.
  // Neither sequence is ever completed, because the next lead byte or the end of the string cuts
  // it short.
  for (int b = 0; b < 256; ++b) all += std::string("\xe0") + char(b) + "\xf0\x90" + char(b);
  const std::string literal = windows::quoted_literal(all);
  // The explicit length matters: with it, GLib also rejects a raw NUL, so byte 0 must come out
  // escaped.
  EXPECT_TRUE(g_utf8_validate(literal.data(), gssize(literal.size()), nullptr));
}

TEST(InitScript, GlobalsComeFirstThenTheBridgeUnchanged) {
  EXPECT_EQ(windows::main_window_script("https://app.teliv.com/x", "fa", "BRIDGE"),
            "window.__TL_PANEL_URL=\"https://app.teliv.com/x\";\nwindow.__TL_BOOT_LANG=\"fa\";\nBRIDGE");
  // An empty bridge still leaves the newline that follows the last global.
  EXPECT_EQ(windows::main_window_script("u", "", ""),
            "window.__TL_PANEL_URL=\"u\";\nwindow.__TL_BOOT_LANG=\"\";\n");
  EXPECT_EQ(windows::further_window_script("p", "B"), "window.__TL_PANEL_URL=\"p\";\nB");
}

}  // namespace
