#include <gtest/gtest.h>

#include "shell/installer_language.h"

namespace {

using shell::installer_candidates;
using shell::parse_reg_number;
using shell::read_installer_language;

TEST(InstallerLanguage, Candidates) {
  using V = std::vector<std::string>;
  EXPECT_EQ(installer_candidates(std::nullopt, "io.teliv.desktop.vantoris"), V{"teliv"});
  EXPECT_EQ(installer_candidates(std::string("Pub"), "io.teliv.desktop"), (V{"Pub", "teliv"}));
  EXPECT_EQ(installer_candidates(std::nullopt, "io.teliv"), V{"teliv"});
  EXPECT_EQ(installer_candidates(std::nullopt, "io..x"), V{""});
  EXPECT_EQ(installer_candidates(std::nullopt, "noperiod"), V{});
  EXPECT_EQ(shell::installer_key("teliv", "Teliv-vantoris"), "HKCU\\Software\\teliv\\Teliv-vantoris");
  EXPECT_EQ(shell::installer_key("teliv", ""), "HKCU\\Software\\teliv\\");
}

TEST(InstallerLanguage, RegOutputNumber) {
  const std::string query =
      "\r\nHKEY_CURRENT_USER\\Software\\teliv\\Teliv-vantoris\r\n    Installer Language    REG_SZ    ";
  struct Case {
    std::string output;
    std::optional<std::uint32_t> number;
  } cases[] = {
      {query + "1065\r\n\r\n", 1065},
      {query + "+1033", 1033},
      {query + "4294967295", 4294967295u},
      {query + "4294967296", std::nullopt},
      {query + "REG_SZ", std::nullopt},
      {query + "+", std::nullopt},
      {query + "-", std::nullopt},
      {query + "-5", std::nullopt},
      {query + "0x429", std::nullopt},
      {query + "10 65", 65},
      {"", std::nullopt},
      {"   \n\t ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_reg_number(c.output), c.number) << c.output;
}

TEST(InstallerLanguage, PrimaryLanguageDecides) {
  EXPECT_EQ(shell::language_of_lcid(1065), "fa");
  EXPECT_EQ(shell::language_of_lcid(1033), "en");
  EXPECT_EQ(shell::language_of_lcid(1025), "ar");
  EXPECT_EQ(shell::language_of_lcid(2057), "en");
  EXPECT_EQ(shell::language_of_lcid(1031), "");
}

TEST(InstallerLanguage, FirstNumberEndsTheSearch) {
  std::vector<std::string> keys;
  auto runner = [&](std::map<std::string, std::optional<std::string>> outputs) {
    return [&keys, outputs](const std::vector<std::string>& argv) -> std::optional<std::string> {
      EXPECT_EQ(argv.size(), 5u);
      EXPECT_EQ(argv[0], "reg");
      EXPECT_EQ(argv[1], "query");
      EXPECT_EQ(argv[3], "/v");
      EXPECT_EQ(argv[4], "Installer Language");
      keys.push_back(argv[2]);
      return outputs.at(argv[2]);
    };
  };
  const std::string pub = "HKCU\\Software\\Pub\\P", teliv = "HKCU\\Software\\teliv\\P";

  keys.clear();
  EXPECT_EQ(read_installer_language(std::string("Pub"), "io.teliv.x", "P",
                                    runner({{pub, "x REG_SZ 1031"}, {teliv, "1065"}})),
            "");
  EXPECT_EQ(keys, (std::vector<std::string>{pub}));

  keys.clear();
  EXPECT_EQ(read_installer_language(std::string("Pub"), "io.teliv.x", "P",
                                    runner({{pub, "ERROR: not found"}, {teliv, "1065"}})),
            "fa");
  EXPECT_EQ(keys.size(), 2u);

  EXPECT_EQ(read_installer_language(std::string("Pub"), "io.teliv.x", "P",
                                    runner({{pub, std::nullopt}, {teliv, std::nullopt}})),
            "");
  EXPECT_EQ(read_installer_language(std::nullopt, "io.teliv.x", "P", runner({{teliv, "\xff 1025"}})),
            "ar");
}

}  // namespace
