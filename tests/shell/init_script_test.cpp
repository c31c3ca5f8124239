#include <gtest/gtest.h>

#include "shell/init_script.h"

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
  };
  for (const auto& c : cases) EXPECT_EQ(shell::quoted_literal(c.in), c.out);
}

TEST(InitScript, GlobalsComeFirstThenTheBridgeUnchanged) {
  EXPECT_EQ(shell::main_window_script("https://app.teliv.com/x", "fa", "BRIDGE"),
            "window.__TL_PANEL_URL=\"https://app.teliv.com/x\";\nwindow.__TL_BOOT_LANG=\"fa\";\nBRIDGE");
  EXPECT_EQ(shell::main_window_script("u", "", ""),
            "window.__TL_PANEL_URL=\"u\";\nwindow.__TL_BOOT_LANG=\"\";\n");
  EXPECT_EQ(shell::further_window_script("p", "B"), "window.__TL_PANEL_URL=\"p\";\nB");
}

}  // namespace
