#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/identity.h"

namespace {

TEST(Identity, LanguageOfLocale) {
  struct Case {
    const char* locale;
    unsigned primary;
  } cases[] = {
      {"fa_IR.UTF-8", 0x29}, {"fa", 0x29}, {"fa_AF", 0x29}, {"en_US.UTF-8", 0x09},
      {"en_GB", 0x09},       {"ar_SA", 0x01}, {"de_DE@euro", 0x07}, {"C", 0}, {"", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::language_id_of_locale(c.locale) & 0x3FF, c.primary) << c.locale;
}

TEST(Identity, UserLanguageFollowsTheEnvironmentInGlibOrder) {
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  setenv("LANG", "en_US.UTF-8", 1);
  setenv("LANGUAGE", "fa_IR:en", 1);
  EXPECT_EQ(platform::user_default_ui_language() & 0x3FF, 0x29u);
  unsetenv("LANGUAGE");
  EXPECT_EQ(platform::user_default_ui_language() & 0x3FF, 0x09u);
  setenv("LC_ALL", "ar_EG.UTF-8", 1);
  EXPECT_EQ(platform::user_default_ui_language() & 0x3FF, 0x01u);
}

}  // namespace
