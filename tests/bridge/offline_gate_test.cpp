#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "bridge/scripts.h"

namespace {

using namespace std::string_literals;

std::size_t count(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The text between the first "<script>" and the first "</script" after it, as an HTML parser
// would end the script element.
std::string script_element(std::string_view page) {
  const auto open = page.find("<script>");
  if (open == std::string_view::npos) return {};
  const auto body = open + std::string_view("<script>").size();
  std::string lower(page.substr(body));
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto close = lower.find("</script");
  return std::string(page.substr(body, close));
}

std::string file_text(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

constexpr std::string_view kPanel = "https://app.teliv.com/app/vantoris?standalone=1&sv=1.0.0.10";

TEST(EmbeddedTexts, AreTheFilesByteForByte) {
  const auto script = file_text(TELIV_BRIDGE_SCRIPT_FILE);
  const auto gate = file_text(TELIV_OFFLINE_GATE_FILE);
  ASSERT_FALSE(script.empty());
  ASSERT_FALSE(gate.empty());
  EXPECT_EQ(bridge::desktop_bridge_script(), script);
  EXPECT_EQ(bridge::offline_gate_template(), gate);
}

TEST(HtmlEscape, ReplacesInOrderAndKeepsTheSingleQuote) {
  EXPECT_EQ(bridge::html_escape(R"(a&b<c>d"e'f)"), "a&amp;b&lt;c&gt;d&quot;e'f");
  EXPECT_EQ(bridge::html_escape("&lt;"), "&amp;lt;");
  EXPECT_EQ(bridge::html_escape(""), "");
  EXPECT_EQ(bridge::html_escape("کوروان"), "کوروان");
}

struct LiteralCase {
  std::string text;
  std::string literal;
};

TEST(ScriptStringLiteral, EscapesWhatCouldEndTheStringOrTheScript) {
  const LiteralCase cases[] = {
      {"", R"("")"},
      {std::string(kPanel), R"("https://app.teliv.com/app/vantoris?standalone=1\u0026sv=1.0.0.10")"},
      {R"(a"b\c)", R"("a\"b\\c")"},
      {"</script><script>x()</script>", R"("\u003c/script\u003e\u003cscript\u003ex()\u003c/script\u003e")"},
      {"<!--", R"("\u003c!--")"},
      {"a\nb\rc\td\x01"s + '\0' + "\x1f\x7f", R"("a\u000ab\u000dc\u0009d\u0001\u0000\u001f\u007f")"},
      {"x\u2028y\u2029z", R"("x\u2028y\u2029z")"},
      {"'single' `back`", R"("'single' `back`")"},
      {"https://app.teliv.com/کوروان", "\"https://app.teliv.com/کوروان\""},
      {"\xE2\x80", "\"\xE2\x80\""},               // a cut-off sequence is copied as it is
      {"\xE2\x80\xA7", "\"\xE2\x80\xA7\""},       // U+2027 is not a line terminator
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bridge::script_string_literal(c.text), c.literal) << c.text;
  }
}

TEST(ScriptStringLiteral, ReadsBackAsTheSameTextInJson) {
  const std::string texts[] = {
      std::string(kPanel), R"(q"uo\te)", "</SCRIPT>", "a\u2028b", "\x01\x7f\n", "سلام & <b>",
      "https://app.teliv.com/?a=1&b=<2>#f",
  };
  for (const auto& text : texts) {
    const auto literal = bridge::script_string_literal(text);
    EXPECT_EQ(nlohmann::json::parse(literal).get<std::string>(), text) << literal;
    EXPECT_EQ(literal.find_first_of("<>&"), std::string::npos) << literal;
  }
}

TEST(OfflineGate, ErrorLine) {
  EXPECT_EQ(bridge::offline_gate_error_line(12), "کدِ خطا · error 12");
  EXPECT_EQ(bridge::offline_gate_error_line(0), "کدِ خطا · error 0");
  EXPECT_EQ(bridge::offline_gate_error_line(-2147467259), "کدِ خطا · error -2147467259");
}

TEST(OfflineGate, TemplateHoldsEachPlaceholderWhereItBelongs) {
  const auto page = bridge::offline_gate_template();
  EXPECT_EQ(count(page, "{0}"), 2u);
  EXPECT_EQ(count(page, "{1}"), 1u);
  EXPECT_EQ(count(page, "{2}"), 1u);
  EXPECT_NE(page.find("<title>{0}</title>"), std::string_view::npos);
  EXPECT_NE(page.find("<h1>{0}</h1>"), std::string_view::npos);
  EXPECT_NE(page.find("<small>{1}</small>"), std::string_view::npos);
  EXPECT_NE(page.find("var retryUrl = {2};"), std::string_view::npos);
}

TEST(OfflineGate, DocumentStructureAndTexts) {
  const auto page = bridge::offline_gate_template();
  EXPECT_EQ(page.substr(0, 16), "<!doctype html>\n");
  const std::string_view in_order[] = {
      R"(<html lang="fa" dir="rtl">)",
      "<head>",
      R"(<meta charset="utf-8">)",
      R"(<meta name="viewport" content="width=device-width,initial-scale=1">)",
      "<title>{0}</title>",
      "<style>",
      R"(html,body{margin:0;height:100%;background:#0b1220;color:#e6edf6;font-family:Vazirmatn,"Segoe UI",Tahoma,sans-serif})",
      "main{min-height:100%;display:flex;flex-direction:column;align-items:center;justify-content:center;gap:14px;padding:24px;text-align:center}",
      "h1{font-size:22px;margin:0}",
      "p{margin:0;color:#9fb0c8;line-height:1.9;max-width:520px}",
      ".en{direction:ltr;font-size:13px;color:#7f8ea6}",
      "button{margin-top:8px;padding:10px 26px;border-radius:12px;border:0;background:#2f8f5b;color:#fff;font-size:15px;cursor:pointer}",
      "small{color:#56657d;direction:ltr}",
      "</style>",
      "</head>",
      "<body>",
      "<main>",
      "<div style=\"font-size:44px\">\xF0\x9F\x93\xA1</div>",
      "<h1>{0}</h1>",
      "<p>به کارسازِ تلیو دسترسی نیست. پیوندِ اینترنت را بررسی کنید؛ هر ده ثانیه خودمان دوباره "
      "می\u200Cکوشیم.</p>",
      "<p class=\"en\">The Teliv server cannot be reached. Check the internet connection \u2014 we "
      "retry every 10 seconds.</p>",
      "<button id=\"r\">دوباره بکوش · Retry</button>",
      "<small>{1}</small>",
      "</main>",
      "<script>",
      "location.replace(retryUrl)",
      "getElementById(\"r\")",
      "setInterval(retry, 10000)",
      "</script>",
      "</body>",
      "</html>",
  };
  std::size_t at = 0;
  for (auto part : in_order) {
    const auto found = page.find(part, at);
    ASSERT_NE(found, std::string_view::npos) << "missing or out of order: " << part;
    at = found + part.size();
  }
  EXPECT_EQ(count(page, "<script"), 1u);
  EXPECT_EQ(count(page, "<p"), 2u);
}

TEST(OfflineGate, FillsTitleErrorLineAndRetryAddress) {
  const auto page = bridge::fill_offline_gate(R"(Corvane <beta> & "x" 'y')",
                                              bridge::offline_gate_error_line(12), kPanel);
  const std::string title = R"(Corvane &lt;beta&gt; &amp; &quot;x&quot; 'y')";
  EXPECT_NE(page.find("<title>" + title + "</title>"), std::string::npos);
  EXPECT_NE(page.find("<h1>" + title + "</h1>"), std::string::npos);
  EXPECT_NE(page.find("<small>کدِ خطا · error 12</small>"), std::string::npos);
  EXPECT_NE(page.find(R"(var retryUrl = "https://app.teliv.com/app/vantoris?standalone=1\u0026sv=1.0.0.10";)"),
            std::string::npos);
  EXPECT_EQ(page.find("{0}"), std::string::npos);
  EXPECT_EQ(page.find("{1}"), std::string::npos);
  EXPECT_EQ(page.find("{2}"), std::string::npos);
}

TEST(OfflineGate, InsertedTextIsNotScannedAgain) {
  const auto page = bridge::fill_offline_gate("{1}{2}", "{0}", "{1}");
  EXPECT_NE(page.find("<title>{1}{2}</title>"), std::string::npos);
  EXPECT_NE(page.find("<small>{0}</small>"), std::string::npos);
  EXPECT_NE(page.find(R"(var retryUrl = "{1}";)"), std::string::npos);
}

TEST(OfflineGate, NoAddressCanEndTheScriptEarly) {
  const std::string addresses[] = {
      "https://app.teliv.com/</script><img src=x onerror=alert(1)>",
      "https://app.teliv.com/</SCRIPT ><!--<script>",
      "https://app.teliv.com/\";alert(1);//\\",
      "https://app.teliv.com/\u2028\u2029\n",
  };
  for (const auto& address : addresses) {
    const auto page = bridge::fill_offline_gate("t", "e", address);
    const auto script = script_element(page);
    EXPECT_NE(script.find("setInterval(retry, 10000)"), std::string::npos) << address;
    EXPECT_EQ(count(page, "</script>"), 1u) << address;
    const auto start = script.find("var retryUrl = ") + std::string_view("var retryUrl = ").size();
    const auto end = script.find(";\n", start);
    EXPECT_EQ(nlohmann::json::parse(script.substr(start, end - start)).get<std::string>(), address);
  }
}

}  // namespace
