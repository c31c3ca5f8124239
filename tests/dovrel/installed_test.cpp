#include <gtest/gtest.h>

#include "dovrel/dovrel.h"
#include "test_support.h"

namespace {

using nlohmann::json;
using testsupport::ScopedEnv;
using testsupport::StandIns;

struct ParseCase {
  std::string output;
  json expected;
};

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, AlwaysAnArray) { EXPECT_EQ(dovrel::parse_installed(GetParam().output), GetParam().expected); }

json record(const std::string& key, const std::string& location, const std::string& icon) {
  return json{{"key", key}, {"name", "N"}, {"version", "1"}, {"location", location}, {"icon", icon}};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseTable,
    ::testing::Values(
        ParseCase{"", json::array()}, ParseCase{"null", json::array()}, ParseCase{"42", json::array()},
        ParseCase{"\"text\"", json::array()}, ParseCase{"not json", json::array()},
        ParseCase{"[]", json::array()},
        ParseCase{"\xEF\xBB\xBF\xEF\xBB\xBF  \r\n[" + record("a", "C:\\A", "").dump() + "]\r\n",
                  json::array({record("a", "C:\\A", "")})},
        ParseCase{record("b", "", "\"C:\\Program Files\\Teliv App\\app.exe\",0").dump(),
                  json::array({record("b", "C:\\Program Files\\Teliv App", "\"C:\\Program Files\\Teliv App\\app.exe\",0")})},
        ParseCase{"[{\"key\":\"c\",\"icon\":\"app.exe\"},{\"key\":\"d\",\"location\":null,\"icon\":\"\"},7]",
                  json::array({{{"key", "c"}, {"icon", "app.exe"}, {"location", ""}},
                               {{"key", "d"}, {"location", nullptr}, {"icon", ""}},
                               7})},
        ParseCase{"[{\"key\":\"e\",\"location\":5,\"icon\":\"D:\\\\x\\\\y.ico\"}]",
                  json::array({{{"key", "e"}, {"location", "D:\\x"}, {"icon", "D:\\x\\y.ico"}}})},
        ParseCase{"[{\"key\":\"f\",\"location\":\"\",\"icon\":3}]",
                  json::array({{{"key", "f"}, {"location", ""}, {"icon", 3}}})},
        ParseCase{"[{\"name\":\"\xff\"}]", json::array({{{"name", "\xEF\xBF\xBD"}}})}));

struct ParentCase {
  std::string path;
  std::optional<std::string> parent;
};

class ParentTable : public ::testing::TestWithParam<ParentCase> {};

TEST_P(ParentTable, AsWindowsPaths) { EXPECT_EQ(dovrel::windows_parent(GetParam().path), GetParam().parent); }

INSTANTIATE_TEST_SUITE_P(Cases, ParentTable,
                         ::testing::Values(ParentCase{"C:\\Program Files\\Teliv App\\app.exe", "C:\\Program Files\\Teliv App"},
                                           ParentCase{"C:\\app.exe", "C:\\"}, ParentCase{"C:\\", std::nullopt},
                                           ParentCase{"C:", std::nullopt}, ParentCase{"", std::nullopt},
                                           ParentCase{"app.exe", ""}, ParentCase{"a\\b\\", "a"},
                                           ParentCase{"C:/x/y.exe", "C:/x"},
                                           ParentCase{"\\\\srv\\share\\x.exe", "\\\\srv\\share\\"},
                                           ParentCase{"\\\\srv\\share", std::nullopt}));

TEST(Installed, RunsTheQueryScriptThroughPowerShell) {
  StandIns bin;
  bin.record("powershell", "printf '\\357\\273\\277[{\"key\":\"TelivApp\",\"name\":\"Teliv\",\"version\":\"2\","
                           "\"location\":\"\",\"icon\":\"C:\\\\\\\\T\\\\\\\\a.exe,0\"}]\\r\\n'");
  auto r = dovrel::dovrel_installed();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, json::parse("[{\"key\":\"TelivApp\",\"name\":\"Teliv\",\"version\":\"2\",\"location\":\"C:\\\\T\","
                            "\"icon\":\"C:\\\\T\\\\a.exe,0\"}]"));
  EXPECT_EQ(*bin.args("powershell"), (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
                                                              "-Command", dovrel::installed_query_script()}));
}

TEST(Installed, FailuresGiveAnEmptyArray) {
  StandIns bin;
  bin.add("powershell", "echo 'Get-ItemProperty : failed' >&2; exit 1\n");
  EXPECT_EQ(*dovrel::dovrel_installed(), json::array());
  std::filesystem::remove(bin.dir() / "powershell");
  ScopedEnv path("PATH", bin.dir().string());
  EXPECT_EQ(*dovrel::dovrel_installed(), json::array());
}

TEST(Installed, TheScriptReadsTheThreeRootsAndMatchesThePlatformsWord) {
  const std::string& s = dovrel::installed_query_script();
  EXPECT_TRUE(s.starts_with("[Console]::OutputEncoding=[Text.Encoding]::UTF8;"));
  auto a = s.find("'HKLM:\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\*'");
  auto b = s.find("'HKLM:\\Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\*'");
  auto c = s.find("'HKCU:\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\*'");
  ASSERT_NE(c, std::string::npos);
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_NE(s.find("-ErrorAction SilentlyContinue"), std::string::npos);
  EXPECT_NE(s.find("-match '\u062A\u0644\u06CC\u0648|teliv'"), std::string::npos);
  EXPECT_TRUE(s.ends_with("ConvertTo-Json -InputObject @($r) -Compress"));
}

}  // namespace
