/*
 * Checks the rules that turn a request for a window into its settings: label cleaning, size
 * limits, address acceptance, defaults and operation names. The first tests take each rule alone
 * through tables of inputs and results. The FurtherWindowConfig tests then run label and size
 * together through further_window_config and look at the finished config and its start script.
 * Expected addresses are mostly built from the configured panel address and host.
 */
#include <gtest/gtest.h>

#include "windows/windows.h"
#include "teliv/build_config.h"

namespace windows {
namespace {

const std::string kPanel(teliv::kPanelAddress);
const std::string kHost(teliv::kAppHost);

// The fallback name is used only when nothing survives the filter. ASCII letters, digits, "-" and
// "_" are kept, so a Persian word followed by "-1" gives "-1", while "!!!" leaves nothing and
// gives "teliv-game".
TEST(CleanWindowLabel, Table) {
  struct Case {
    std::optional<std::string> label;
    std::string expected;
  };
  const std::string sixty(60, 'a');
  const Case cases[] = {
      {std::nullopt, "teliv-game"},
      {"", "teliv-game"},
      {"Battle Room #1", "BattleRoom1"},
      {"نبرد", "teliv-game"},
      {"نبرد-1", "-1"},
      {sixty, std::string(48, 'a')},
      {"teliv-battle-42", "teliv-battle-42"},
      {"private_room-7", "private_room-7"},
      {"main", "main"},
      {"a/b\\c.d:e*f", "abcdef"},
      {"Ünïcödé", "ncd"},
      {"!!!", "teliv-game"},
      // Dropped characters do not count towards the 48.
      {std::string(10, ' ') + std::string(50, 'b'), std::string(48, 'b')},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_window_label(c.label), c.expected) << c.label.value_or("<none>");
}

TEST(ClampWindowSize, OpenWindowLimits) {
  struct Case {
    std::optional<double> width, height;
    double expected_width, expected_height;
  };
  // A missing dimension takes its default, 1280 or 800, independently of the other one. A given
  // value is held within 480 to 7680 across and 360 to 4320 down, bounds included, and fractions
  // pass unrounded: 1000.5 stays 1000.5.
  const Case cases[] = {
      {std::nullopt, std::nullopt, 1280, 800},
      {100, 200, 480, 360},
      {10000, 10000, 7680, 4320},
      {480, 360, 480, 360},
      {7680, 4320, 7680, 4320},
      {-5, -1e300, 480, 360},
      {1000.5, std::nullopt, 1000.5, 800},
  };
  for (const auto& c : cases) {
    auto size = clamp_window_size(c.width, c.height, kOpenWindowLimits);
    EXPECT_EQ(size.width, c.expected_width);
    EXPECT_EQ(size.height, c.expected_height);
  }
}

// Same defaults and upper bounds as the open-window limits, but a lower floor: 100 by 100 becomes
// 320 by 240 here, where the other limits would give 480 by 360.
TEST(ClampWindowSize, WindowCtlLimits) {
  struct Case {
    std::optional<double> width, height;
    double expected_width, expected_height;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, 1280, 800},
      {100, 100, 320, 240},
      {9000, 5000, 7680, 4320},
      {320, 240, 320, 240},
      {640, std::nullopt, 640, 800},
  };
  for (const auto& c : cases) {
    auto size = clamp_window_size(c.width, c.height, kWindowCtlLimits);
    EXPECT_EQ(size.width, c.expected_width);
    EXPECT_EQ(size.height, c.expected_height);
  }
}

TEST(CheckAppAddress, Table) {
  struct Case {
    std::string url;
    std::optional<std::string> accepted;  // the normalised address; none: refused
    bool bad = false;                      // refused as not an absolute address
  };
  // The scheme must be https and the parsed host must equal kHost exactly, so subdomains, the
  // parent domain and longer names with kHost as a prefix are refused. Text before "@" is not the
  // host, which is why the two "@" rows have opposite results. A port does not affect the match
  // and is kept. The upper-case row holds only while kHost is app.teliv.com.
  const Case cases[] = {
      {kPanel, kPanel},
      {"https://" + kHost + "/app/other?x=1#f", "https://" + kHost + "/app/other?x=1#f"},
      {"HTTPS://APP.TELIV.COM/app/vantoris", "https://" + kHost + "/app/vantoris"},
      {"https://" + kHost + ":8443/x", "https://" + kHost + ":8443/x"},
      {"https://" + kHost, "https://" + kHost + "/"},
      {"/app/vantoris", std::nullopt, true},
      {"app.teliv.com/app", std::nullopt, true},
      {"", std::nullopt, true},
      {"https://", std::nullopt, true},
      {"http://" + kHost + "/app/vantoris", std::nullopt},
      {"wss://" + kHost + "/", std::nullopt},
      {"https://id.teliv.com/", std::nullopt},
      {"https://teliv.com/", std::nullopt},
      {"https://x." + kHost + "/", std::nullopt},
      {"https://" + kHost + ".evil.example/", std::nullopt},
      {"https://evil.example/?" + kHost, std::nullopt},
      {"https://evil.example@" + kHost + "/", "https://evil.example@" + kHost + "/"},
      {"https://" + kHost + "@evil.example/", std::nullopt},
      {"data:text/html,<p>hi</p>", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
  };
  for (const auto& c : cases) {
    auto checked = check_app_address(c.url, kOpenWindowTexts);
    if (c.accepted) {
      // ASSERT leaves the test at the first failure, so the dereference below never touches a
      // result that holds an error.
      ASSERT_TRUE(checked) << c.url << ": " << checked.error();
      EXPECT_EQ(checked->href, *c.accepted);
    } else {
      ASSERT_FALSE(checked) << c.url;
      EXPECT_EQ(checked.error(), c.bad ? "teliv_open_window: bad address"
                                       : "teliv_open_window: foreign host refused")
          << c.url;
    }
  }
}

// The same two refusals as in the table, but with the other set of texts, whose messages carry no
// command prefix.
TEST(CheckAppAddress, EachCommandHasItsTexts) {
  auto bad = check_app_address("/app/vantoris", kOpenAppWindowTexts);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "bad address");
  auto foreign = check_app_address("http://" + kHost + "/", kOpenAppWindowTexts);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error(), "foreign host refused");
}

TEST(FurtherWindowConfig, DefaultsAndScript) {
  // The values after the address are width, height, label and title, in that order; all four are
  // absent here, so each default shows.
  auto config = further_window_config({"https://" + kHost + "/x", std::nullopt, std::nullopt,
                                       std::nullopt, std::nullopt},
                                      "BRIDGE();");
  EXPECT_EQ(config.label, "teliv-game");
  EXPECT_EQ(config.url, "https://" + kHost + "/x");
  EXPECT_FALSE(config.local);
  EXPECT_EQ(config.title, "تلیو");
  EXPECT_EQ(config.width, 1280);
  EXPECT_EQ(config.height, 800);
  EXPECT_TRUE(config.focused);
  EXPECT_TRUE(config.visible);
  EXPECT_FALSE(config.maximized);
  EXPECT_FALSE(config.min_size);
  ASSERT_EQ(config.init_scripts.size(), 1u);
  // The script's global holds the panel address, not the address of the window being opened, which
  // ends in /x here.
  EXPECT_EQ(config.init_scripts[0], "window.__TL_PANEL_URL=\"" + kPanel + "\";\nBRIDGE();");
  EXPECT_EQ(config.init_scripts[0].find("__TL_BOOT_LANG"), std::string::npos);
}

TEST(FurtherWindowConfig, GivenValues) {
  auto config = further_window_config({"https://" + kHost + "/y", 100, 10000, "Battle Room #1", ""}, "");
  EXPECT_EQ(config.label, "BattleRoom1");
  // An empty title counts as given and stays empty; only an absent one gets the default. Labels
  // differ, as an empty label falls back to "teliv-game".
  EXPECT_EQ(config.title, "");
  EXPECT_EQ(config.width, 480);
  EXPECT_EQ(config.height, 4320);
}

// Holds only if the configured panel address is already written in normalised form, for example
// with a lower-case host.
TEST(NormalisedPanelAddress, IsTheParsersForm) {
  EXPECT_EQ(normalised_panel_address(), kPanel);
}

TEST(ParseWindowOp, ExactNamesOnly) {
  EXPECT_EQ(parse_window_op("size"), WindowOp::Size);
  EXPECT_EQ(parse_window_op("front"), WindowOp::Front);
  EXPECT_EQ(parse_window_op("close"), WindowOp::Close);
  EXPECT_EQ(parse_window_op("framed"), WindowOp::Framed);
  EXPECT_EQ(parse_window_op("frameless"), WindowOp::Frameless);
  EXPECT_EQ(parse_window_op("maximize"), WindowOp::Maximize);
  EXPECT_EQ(parse_window_op("fullscreen"), WindowOp::Fullscreen);
  // Near misses in case, spacing and spelling must all yield no operation, as must the empty
  // string.
  for (const char* other : {"Size", "minimize", "", "size ", "maximise", "full screen", "FRONT"})
    EXPECT_FALSE(parse_window_op(other)) << other;
}

}  // namespace
}  // namespace windows
