#include <gtest/gtest.h>

#include "shell/start_address.h"
#include "teliv/build_config.h"

namespace {

using shell::choose_start_address;

const std::string kPanel(teliv::kPanelAddress);

TEST(StartAddress, TakesOnlyHttpsOnTheAppHostAsTyped) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {{"teliv-vantoris"}, kPanel},
      {{"teliv-vantoris", "https://app.teliv.com/app/other"}, "https://app.teliv.com/app/other"},
      {{"teliv-vantoris", "https://app.teliv.com:8443/x"}, "https://app.teliv.com:8443/x"},
      {{"teliv-vantoris", "HTTPS://APP.teliv.com/Path"}, "HTTPS://APP.teliv.com/Path"},
      {{"teliv-vantoris", "https://user:pw@app.teliv.com/#f"}, "https://user:pw@app.teliv.com/#f"},
      {{"teliv-vantoris", "https://app.teliv.com."}, kPanel},
      {{"teliv-vantoris", "http://app.teliv.com/app/vantoris"}, kPanel},
      {{"teliv-vantoris", "https://id.teliv.com/"}, kPanel},
      {{"teliv-vantoris", "https://teliv.com/"}, kPanel},
      {{"teliv-vantoris", "https://evil.example\\@app.teliv.com/"}, kPanel},
      {{"teliv-vantoris", "https://app.teliv.com@evil.example/"}, kPanel},
      {{"teliv-vantoris", "app.teliv.com/app/x"}, kPanel},
      {{"teliv-vantoris", "--teliv-signin-state=1"}, kPanel},
      {{"teliv-vantoris", "-teliv-signout"}, kPanel},
      {{"teliv-vantoris", "--TELIV-SIGNOUT"}, kPanel},
      {{"teliv-vantoris", ""}, kPanel},
      {{"teliv-vantoris", "--x", "https://app.teliv.com/second"}, kPanel},
      // Not UTF-8: no text, so no address, however well it would parse.
      {{"teliv-vantoris", "https://app.teliv.com/\xff\xfe"}, kPanel},
      {{"teliv-vantoris", "https://app.teliv.com/app/vantoris?q=\xc3"}, kPanel},
      {{"teliv-vantoris", "https://app.teliv.com/\xed\xa0\x80"}, kPanel},  // an encoded surrogate
      {{"teliv-vantoris", "https://app.teliv.com/\xc0\xaf"}, kPanel},      // an overlong "/"
      {{"teliv-vantoris", "https://\xff" "app.teliv.com/"}, kPanel},
      {{"teliv-vantoris", "https://app.teliv.com/\xd9\x85"}, "https://app.teliv.com/\xd9\x85"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_start_address(c.args, kPanel), c.expected) << c.args.back();
  }
}

}  // namespace
