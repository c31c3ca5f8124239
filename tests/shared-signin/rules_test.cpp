// The pure rules of the shared sign-in: switch, folder name, mark text, record rules and forms,
// address helpers, error texts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "shared_signin/shared_signin.h"
#include "support/scratch.h"

using namespace shared_signin;
using signin_test::EnvGuard;
using signin_test::TempDir;

namespace {

// Checks the sign-in rules that need neither a credential store nor a network reply. Most groups
// pair a table of inputs and expected results with one parameterised test that runs through it,
// and plain tests cover files, time and settings. Tests that depend on environment variables
// change them through an EnvGuard, and those that need files work in a TempDir. The record tests
// share one token and one JSON object, whose values have to stay in step.
std::string repeat(char c, std::size_t n) { return std::string(n, c); }
// Exactly the minimum length of 16, so one character less is refused. The JSON texts further down
// spell it out again and must change together with it.
const std::string kToken16 = "abcdefghijklmnop";

// ---------------------------------------------------------------- switch and log

struct SwitchCase {
  // No value means that the variable is not set at all, which is tested apart from an empty one.
  std::optional<std::string> value;
  bool enabled;
};
// Has to sit in the same namespace as the case type for the test framework to find it. The quotes
// make white space in a failing value visible.
void PrintTo(const SwitchCase& c, std::ostream* os) { *os << (c.value ? "\"" + *c.value + "\"" : "unset"); }

class SwitchTest : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(SwitchTest, AnswersByTrimmedValue) {
  EnvGuard env;
  // The variable is removed explicitly, so that a value inherited from the caller's environment
  // cannot decide the unset case.
  if (GetParam().value) env.set("TELIV_SHARED_SIGNIN", *GetParam().value);
  else env.unset("TELIV_SHARED_SIGNIN");
  EXPECT_EQ(shared_signin_enabled(), GetParam().enabled);
}

// Only a lone "0" after trimming switches the feature off; "00", "false" and "off" leave it on. An
// invalid byte is not white space, so 0xff before the zero keeps it on, while the ideographic
// space is trimmed away. The literals are split because a hex escape swallows following hex
// digits: without the split, the 0 would become part of the escape.
INSTANTIATE_TEST_SUITE_P(
    Values, SwitchTest,
    ::testing::Values(SwitchCase{std::nullopt, true}, SwitchCase{"", true}, SwitchCase{"1", true},
                      SwitchCase{"00", true}, SwitchCase{"false", true}, SwitchCase{"off", true},
                      SwitchCase{"0x", true}, SwitchCase{"\xff" "0", true},
                      SwitchCase{"0", false}, SwitchCase{" 0", false}, SwitchCase{"0 ", false},
                      SwitchCase{" 0 ", false}, SwitchCase{"\t0\n", false},
                      SwitchCase{"0\n", false}, SwitchCase{"\xe3\x80\x80" "0", false}));

TEST(SwitchTest, IsReadOnEveryCall) {
  EnvGuard env;
  // Two different answers within one process show that the first is not remembered.
  env.set("TELIV_SHARED_SIGNIN", "0");
  EXPECT_FALSE(shared_signin_enabled());
  env.set("TELIV_SHARED_SIGNIN", "1");
  EXPECT_TRUE(shared_signin_enabled());
}

TEST(LogTest, WritesOnePrefixedLineToStandardError) {
  TempDir dir;
  const auto file = dir / "err";
  // Keeps the real standard error for restoring. No fatal assertion may stand between the
  // redirection and the restore, since its early return would leave later output going to the
  // file.
  const int saved = ::dup(STDERR_FILENO);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(fd, STDERR_FILENO);
  signin_log("mint: busy");
  // The arrow has three bytes in UTF-8 and must reach the log unchanged.
  signin_log("start: shared session \xe2\x86\x92 ticket hand-off");
  ::dup2(saved, STDERR_FILENO);
  ::close(fd);
  ::close(saved);
  // Read only after standard error is restored, so a failure message shows up in the usual place.
  EXPECT_EQ(signin_test::read_file(file),
            "[teliv-signin] mint: busy\n"
            "[teliv-signin] start: shared session \xe2\x86\x92 ticket hand-off\n");
  // Counts the space after the bracket, so callers pass their text without a leading one.
  EXPECT_EQ(signin_log_prefix().size(), 15u);
}

// ---------------------------------------------------------------- white space

TEST(TextTest, TrimsUnicodeWhiteSpaceOnly) {
  // Only the ends are trimmed; the space between a and b stays.
  EXPECT_EQ(trim_white_space(" \t\r\n a b \n"), "a b");
  EXPECT_EQ(trim_white_space("\xc2\xa0x\xe3\x80\x80"), "x");      // no-break and ideographic space
  EXPECT_EQ(trim_white_space("\xe2\x80\x8bx"), "\xe2\x80\x8bx");   // zero-width space is not one
  EXPECT_EQ(trim_white_space("\xff x \xff"), "\xff x \xff");       // invalid bytes are text
  // Text of nothing but white space becomes empty, without running past either end.
  EXPECT_EQ(trim_white_space("   "), "");
  EXPECT_EQ(trim_white_space(""), "");
}

TEST(TextTest, ValidatesUtf8) {
  // Covers sequences of one, two and four bytes.
  EXPECT_TRUE(is_valid_utf8("plain \xc3\xa9 \xf0\x9f\x98\x80"));
  // A lead byte that announces a second byte, with the text ending before it.
  EXPECT_FALSE(is_valid_utf8("\xc3"));
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xf4\x90\x80\x80"));  // past U+10FFFF
}

// ---------------------------------------------------------------- folder

struct NameCase {
  // No value stands for an unset HOME, which must give the same name as an empty one.
  std::optional<std::string> home;
  std::string name;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << (c.home ? *c.home : "unset"); }

class FolderNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(FolderNameTest, HashesHome) {
  EXPECT_EQ(signin_dir_name(GetParam().home), GetParam().name);
}

// These names are fixed results: programs meet in one folder only if they derive the same name
// from the same HOME, so a change to the hash would separate them. The suffix has eight lower-case
// hex digits with leading zeros kept, as in "0541574b".
INSTANTIATE_TEST_SUITE_P(Examples, FolderNameTest,
                         ::testing::Values(NameCase{std::nullopt, "teliv-signin-84222325"},
                                           NameCase{"", "teliv-signin-84222325"},
                                           NameCase{"abc", "teliv-signin-0541574b"},
                                           NameCase{"/home/user", "teliv-signin-09ba673d"}));

TEST(FolderTest, ForcedFolderIsUsedAsItIs) {
  EnvGuard env;
  // The forced folder wins over the runtime folder, gets no hashed name appended and is not made
  // absolute.
  env.set("TELIV_SIGNIN_DIR", "relative/signin");
  env.set("XDG_RUNTIME_DIR", "/run/user/1000");
  EXPECT_EQ(signin_dir(), std::filesystem::path("relative/signin"));
  // Path comparison tells "/x/y/" from "/x/y", so this also shows that the trailing slash is kept.
  env.set("TELIV_SIGNIN_DIR", "/x/y/");
  EXPECT_EQ(signin_dir(), std::filesystem::path("/x/y/"));
}

TEST(FolderTest, RuntimeFolderThenTemporaryFolder) {
  EnvGuard env;
  // An empty value counts as not forced, so the search goes on to the other variables.
  env.set("TELIV_SIGNIN_DIR", "");
  env.set("HOME", "abc");
  env.set("TMPDIR", "/var/tmp");
  // With both variables set, the runtime folder comes before the temporary one.
  env.set("XDG_RUNTIME_DIR", "/run/user/1000");
  EXPECT_EQ(signin_dir(), std::filesystem::path("/run/user/1000/teliv-signin-0541574b"));
  // An empty runtime folder is passed over as well; otherwise the result would be a path relative
  // to the working directory.
  env.set("XDG_RUNTIME_DIR", "");
  EXPECT_EQ(signin_dir(), std::filesystem::path("/var/tmp/teliv-signin-0541574b"));
  env.unset("XDG_RUNTIME_DIR");
  env.unset("HOME");
  EXPECT_EQ(signin_dir(), std::filesystem::path("/var/tmp/teliv-signin-84222325"));
  // A HOME that is not valid UTF-8 is hashed as if it were unset, hence the same name as before.
  env.set("HOME", "/home/\xff");
  EXPECT_EQ(signin_dir(), std::filesystem::path("/var/tmp/teliv-signin-84222325"));
}

TEST(FolderTest, NowMsFollowsTheWallClock) {
  // Cut to milliseconds in the same way as the value under test, so the two bounds hold even if
  // all three readings fall within one millisecond.
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const auto now = now_ms();
  const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

// ---------------------------------------------------------------- signed-out mark

struct MarkCase {
  std::string text;
  // Zero also stands for text that cannot be read as a number, so a caller cannot tell a damaged
  // mark from none.
  std::int64_t value;
};
void PrintTo(const MarkCase& c, std::ostream* os) { *os << "\"" << c.text << "\""; }

class MarkTextTest : public ::testing::TestWithParam<MarkCase> {};

TEST_P(MarkTextTest, Parses) {
  EXPECT_EQ(parse_signed_out_at(GetParam().text), GetParam().value) << GetParam().text;
}

// The text is trimmed, may have one sign and must otherwise be ASCII digits that fit into 64 bits.
// So " 123\n" gives 123, "+-5" fails on its second sign, and a number just past either limit gives
// 0 instead of being clamped to it. One bad character spoils the whole text: "12a" is 0, not 12.
INSTANTIATE_TEST_SUITE_P(
    Texts, MarkTextTest,
    ::testing::Values(MarkCase{" 123\n", 123}, MarkCase{"+5", 5}, MarkCase{"-7", -7},
                      MarkCase{"1735689600000\n", 1735689600000}, MarkCase{"\r\n42\r\n", 42},
                      MarkCase{"\xc2\xa0" "9", 9}, MarkCase{"12a", 0}, MarkCase{"+", 0},
                      MarkCase{"-", 0}, MarkCase{"", 0}, MarkCase{"  \n", 0},
                      MarkCase{"9223372036854775807", INT64_MAX},
                      MarkCase{"9223372036854775808", 0},
                      MarkCase{"-9223372036854775808", INT64_MIN},
                      MarkCase{"-9223372036854775809", 0}, MarkCase{"1 2", 0},
                      MarkCase{"+-5", 0}, MarkCase{"0x10", 0}, MarkCase{"\xff" "5", 0},
                      MarkCase{"\xd9\xa1", 0} /* Arabic-Indic one is not an ASCII digit */));

TEST(MarkFileTest, ReadsTheFileOrZero) {
  TempDir dir;
  // The folder exists but holds no mark; the next line covers a missing folder. Neither is an
  // error.
  EXPECT_EQ(read_signed_out_at(dir.path()), 0);
  EXPECT_EQ(read_signed_out_at(dir / "missing"), 0);
  signin_test::write_file(dir / "signed-out-at", " 123\n");
  EXPECT_EQ(read_signed_out_at(dir.path()), 123);
  // The invalid byte voids the digits before it, and the 123 read earlier is not kept.
  signin_test::write_file(dir / "signed-out-at", "12\xff");
  EXPECT_EQ(read_signed_out_at(dir.path()), 0);
}

TEST(MarkFileTest, FollowsALinkOnlyToAFolderOthersCannotWrite) {
  TempDir dir;
  std::filesystem::create_directory(dir / "real");
  // Set explicitly, since the mode of a new folder depends on the umask.
  ASSERT_EQ(::chmod((dir / "real").c_str(), 0700), 0);
  signin_test::write_file(dir / "real" / "signed-out-at", "77\n");
  std::filesystem::create_directory_symlink(dir / "real", dir / "link");
  EXPECT_EQ(read_signed_out_at(dir / "real"), 77);
  EXPECT_EQ(read_signed_out_at(dir / "link"), 77);
  // With a trailing slash the system resolves the link by itself, so this spelling is tested
  // separately.
  EXPECT_EQ(read_signed_out_at(dir / "link/"), 77);
  // Write access for group and others, without read access, is enough to be refused. The mark
  // still says 77 and the same link was accepted a moment ago, so the 0 shows that the folder is
  // checked again on each read.
  ASSERT_EQ(::chmod((dir / "real").c_str(), 0722), 0);
  EXPECT_EQ(read_signed_out_at(dir / "link"), 0);
}

// ---------------------------------------------------------------- record rules

struct RecordRuleCase {
  std::string user_id;
  std::string token;
  bool valid;
};
void PrintTo(const RecordRuleCase& c, std::ostream* os) { *os << c.user_id << " / " << c.token.size() << " bytes"; }

class RecordRuleTest : public ::testing::TestWithParam<RecordRuleCase> {};

TEST_P(RecordRuleTest, Validates) {
  const auto& c = GetParam();
  // Gives no record at all when either part breaks a rule, so a record made this way needs no
  // second check.
  const auto record = SharedRecord::create(c.user_id, c.token);
  EXPECT_EQ(record.has_value(), c.valid) << c.user_id << " / " << c.token.size();
  if (record) {
    // The version is filled in by create, not passed by the caller.
    EXPECT_EQ(record->v, 1);
    EXPECT_EQ(record->user_id, c.user_id);
    EXPECT_EQ(record->refresh_token, c.token);
  }
}

// A user id has 1 to 64 characters out of ASCII letters, digits, "-" and "_". A token has 16 to
// 4096 out of letters, digits and "+-./=_~". Nothing is trimmed, so " u" is refused. The bad
// tokens with a space, a percent sign or a two-byte letter are 17 bytes long, so it is their
// characters that fail them and not their length.
INSTANTIATE_TEST_SUITE_P(
    Rules, RecordRuleTest,
    ::testing::Values(
        RecordRuleCase{"u", kToken16, true}, RecordRuleCase{repeat('a', 64), kToken16, true},
        RecordRuleCase{repeat('a', 65), kToken16, false}, RecordRuleCase{"", kToken16, false},
        RecordRuleCase{"a b", kToken16, false}, RecordRuleCase{"a.b", kToken16, false},
        RecordRuleCase{"A-z_09", kToken16, true}, RecordRuleCase{"\xc3\xa9", kToken16, false},
        RecordRuleCase{"u", repeat('t', 15), false}, RecordRuleCase{"u", repeat('t', 4096), true},
        RecordRuleCase{"u", repeat('t', 4097), false},
        RecordRuleCase{"u", "abcdefgh+-./=_~09", true},
        RecordRuleCase{"u", "abcdefgh ijklmnop", false},
        RecordRuleCase{"u", "abcdefgh%ijklmnop", false},
        RecordRuleCase{"u", "abcdefgh\xc3\xa9ijklmno", false},
        RecordRuleCase{" u", kToken16, false}));

TEST(RecordTest, TokenTextLooksAtEveryByte) {
  // Empty text passes, because this function looks at characters only; the length rule is applied
  // by create.
  EXPECT_TRUE(is_token_text(""));
  EXPECT_TRUE(is_token_text("aZ9+-./=_~"));
  EXPECT_FALSE(is_token_text("a:b"));
  // The explicit length keeps the zero byte inside the text. Built from the bare literal, the
  // string would end after "a" and pass.
  EXPECT_FALSE(is_token_text(std::string("a\0b", 3)));
  EXPECT_FALSE(is_token_text("\x80"));
}

TEST(RecordTest, CreateStampsTheTime) {
  // Taken before and compared again after, so the stamp must come from the call itself.
  const auto before = now_ms();
  const auto record = SharedRecord::create("u1", kToken16);
  ASSERT_TRUE(record);
  EXPECT_GE(record->updated_at, before);
  EXPECT_LE(record->updated_at, now_ms());
}

TEST(RecordTest, WritesCompactJsonInFieldOrder) {
  // Filled in directly, without create, so that the time is fixed and the text can be compared as
  // a whole.
  const SharedRecord record{1, "user_1", "a/b+c=d.e_f~g-hijk", 1735689600123};
  EXPECT_EQ(record.to_json(),
            R"({"v":1,"user_id":"user_1","refresh_token":"a/b+c=d.e_f~g-hijk","updated_at":1735689600123})");
  const SharedRecord odd{1, "q\"\\\n\x01", "t", -5};
  EXPECT_EQ(odd.to_json(), R"({"v":1,"user_id":"q\"\\\n\u0001","refresh_token":"t","updated_at":-5})");
  // Invalid UTF-8 cannot be put into JSON, so the result is empty text, which the reader in turn
  // refuses.
  const SharedRecord broken{1, "\xff", "t", 0};
  EXPECT_EQ(broken.to_json(), "");
}

TEST(RecordTest, RoundTrips) {
  // 200 characters are well within the token limits, so both directions handle more than the
  // minimum.
  const auto record = SharedRecord::create("user-9", repeat('z', 200));
  ASSERT_TRUE(record);
  EXPECT_EQ(read_record_text(record->to_json()), record);
}

// ---------------------------------------------------------------- record forms

struct FormCase {
  // Used directly as the test's name, so it must be unique and limited to letters, digits and
  // underscores.
  std::string name;
  std::string text;
  bool readable;
};
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class RecordFormTest : public ::testing::TestWithParam<FormCase> {};

TEST_P(RecordFormTest, Reads) {
  // Reading applies the rules for user id and token again, so well-formed JSON with a space in the
  // id or a token of 15 characters gives no record.
  const auto record = read_record_text(GetParam().text);
  EXPECT_EQ(record.has_value(), GetParam().readable) << GetParam().text;
  // The readable forms all carry the same three values, so one set of checks fits them all; a new
  // readable form has to use them too.
  if (record) {
    EXPECT_EQ(record->user_id, "u1");
    EXPECT_EQ(record->refresh_token, kToken16);
    EXPECT_EQ(record->updated_at, 42);
  }
}

// The base for cases that add something before or after a good object.
const std::string kObject = R"({"v":1,"user_id":"u1","refresh_token":"abcdefghijklmnop","updated_at":42})";

INSTANTIATE_TEST_SUITE_P(
    Forms, RecordFormTest,
    ::testing::Values(
        FormCase{"object", kObject, true},
        FormCase{"any_order", R"({"updated_at":42,"refresh_token":"abcdefghijklmnop","user_id":"u1","v":1})", true},
        FormCase{"white_space", " \t\r\n{ \"v\" : 1 , \"user_id\" : \"u1\" , \"refresh_token\" : \"abcdefghijklmnop\" , \"updated_at\" : 42 }\n ", true},
        FormCase{"extra_key", R"({"v":1,"x":{"y":[1,2.5e3,null,true,"s"]},"user_id":"u1","refresh_token":"abcdefghijklmnop","updated_at":42})", true},
        FormCase{"extra_key_twice", R"({"x":1,"x":2,"v":1,"user_id":"u1","refresh_token":"abcdefghijklmnop","updated_at":42})", true},
        FormCase{"escapes", R"({"v":1,"user_id":"\u0075\u0031","refresh_token":"abcdefghijklmno\u0070","updated_at":42})", true},
        FormCase{"escaped_user", R"({"v":1,"user_id":"\u0075\u0031","refresh_token":"abcdefghijklmnop","updated_at":42})", true},
        FormCase{"array", R"([1,"u1","abcdefghijklmnop",42])", true},
        FormCase{"array_spaced", "[ 1 , \"u1\" , \"abcdefghijklmnop\" , 42 ]", true},
        FormCase{"array_three", R"([1,"u1","abcdefghijklmnop"])", false},
        FormCase{"array_five", R"([1,"u1","abcdefghijklmnop",42,0])", false},
        FormCase{"v_two", R"({"v":2,"user_id":"u1","refresh_token":"abcdefghijklmnop","updated_at":42})", false},
        FormCase{"v_zero", R"({"v":0,"user_id":"u1","refresh_token":"abcdefghijklmnop","updated_at":42})", false},
        FormCase{"v_float", R"({"v":1.0,"user_id":"u1","refresh_token":"abcdefghijklmnop","updated_at":42})", false},
        FormCase{"v_exponent", R"({"v":1e0,"user_id":"u1","refresh_token":"abcdefghijklmnop","updated_at":42})", false},
        FormCase{"v_string", R"({"v":"1","user_id":"u1","refresh_token":"abcdefghijklmnop","updated_at":42})", false},
        FormCase{"v_256", R"({"v":256,"user_id":"u1","refresh_token":"abcdefghijklmnop","updated_at":42})", false},
        FormCase{"v_twice", R"({"v":1,"v":1,"user_id":"u1","refresh_token":"abcdefghijklmnop","updated_at":42})", false},
        FormCase{"v_twice_escaped", R"({"v":1,"\u0076":1,"user_id":"u1","refresh_token":"abcdefghijklmnop","updated_at":42})", false},
        FormCase{"token_twice", R"({"v":1,"user_id":"u1","refresh_token":"abcdefghijklmnop","refresh_token":"abcdefghijklmnop","updated_at":42})", false},
        FormCase{"missing_updated_at", R"({"v":1,"user_id":"u1","refresh_token":"abcdefghijklmnop"})", false},
        FormCase{"updated_at_float", R"({"v":1,"user_id":"u1","refresh_token":"abcdefghijklmnop","updated_at":42.0})", false},
        FormCase{"updated_at_too_big", R"({"v":1,"user_id":"u1","refresh_token":"abcdefghijklmnop","updated_at":9223372036854775808})", false},
        FormCase{"user_id_number", R"({"v":1,"user_id":7,"refresh_token":"abcdefghijklmnop","updated_at":42})", false},
        FormCase{"user_id_invalid", R"({"v":1,"user_id":"u 1","refresh_token":"abcdefghijklmnop","updated_at":42})", false},
        FormCase{"token_short", R"({"v":1,"user_id":"u1","refresh_token":"abcdefghijklmno","updated_at":42})", false},
        FormCase{"byte_order_mark", "\xef\xbb\xbf" + kObject, false},
        FormCase{"trailing_text", kObject + "x", false},
        FormCase{"trailing_nbsp", kObject + "\xc2\xa0", false},
        FormCase{"two_values", kObject + kObject, false},
        FormCase{"trailing_comma", R"({"v":1,"user_id":"u1","refresh_token":"abcdefghijklmnop","updated_at":42,})", false},
        FormCase{"leading_zero", R"({"v":01,"user_id":"u1","refresh_token":"abcdefghijklmnop","updated_at":42})", false},
        FormCase{"raw_control_in_string", "{\"v\":1,\"user_id\":\"u\x01\",\"refresh_token\":\"abcdefghijklmnop\",\"updated_at\":42}", false},
        FormCase{"lone_surrogate", R"({"v":1,"x":"\ud800","user_id":"u1","refresh_token":"abcdefghijklmnop","updated_at":42})", false},
        FormCase{"bad_utf8", "{\"v\":1,\"x\":\"\xff\",\"user_id\":\"u1\",\"refresh_token\":\"abcdefghijklmnop\",\"updated_at\":42}", false},
        FormCase{"string_value", R"("text")", false}, FormCase{"empty", "", false},
        FormCase{"empty_object", "{}", false}, FormCase{"null", "null", false},
        FormCase{"deep_extra", "{\"x\":" + std::string(200, '[') + std::string(200, ']') +
                                   R"(,"v":1,"user_id":"u1","refresh_token":"abcdefghijklmnop","updated_at":42})",
                 false}),
    [](const auto& info) { return info.param.name; });

TEST(RecordFormTest, NegativeAndExtremeTimesAreKept) {
  // The lowest 64-bit value must survive; reading the digits as a positive number first would
  // overflow by one.
  auto r = read_record_text(R"([1,"u1","abcdefghijklmnop",-9223372036854775808])");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->updated_at, INT64_MIN);
  // Minus zero is a valid JSON integer and becomes a plain 0.
  r = read_record_text(R"([1,"u1","abcdefghijklmnop",-0])");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->updated_at, 0);
}

// ---------------------------------------------------------------- addresses

struct EncodeCase {
  std::string in;
  std::string out;
};
void PrintTo(const EncodeCase& c, std::ostream* os) { *os << "\"" << c.in << "\""; }

class PctEncodeTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(PctEncodeTest, Encodes) { EXPECT_EQ(pct_encode(GetParam().in), GetParam().out); }

// Letters, digits and "-._~" pass unchanged; any other byte becomes "%" and two upper-case hex
// digits. The work is done per byte, so a two-byte letter gives two groups, %C3%A9. "%" itself
// turns into %25, which means that encoding twice changes the text again. The last input has an
// explicit length to keep its zero byte.
INSTANTIATE_TEST_SUITE_P(
    Texts, PctEncodeTest,
    ::testing::Values(EncodeCase{"", ""}, EncodeCase{"AZaz09-._~", "AZaz09-._~"},
                      EncodeCase{"a b", "a%20b"}, EncodeCase{"/?=&", "%2F%3F%3D%26"},
                      EncodeCase{"\xc3\xa9", "%C3%A9"}, EncodeCase{"+%#", "%2B%25%23"},
                      EncodeCase{std::string("\0\x7f\xff", 3), "%00%7F%FF"}));

struct NextCase {
  std::string in;
  std::string out;
};
void PrintTo(const NextCase& c, std::ostream* os) { *os << "\"" << c.in << "\""; }

class SafeNextTest : public ::testing::TestWithParam<NextCase> {};

TEST_P(SafeNextTest, StaysOnTheOrigin) {
  // Whatever the input, the result is a path that can be appended to the service's origin.
  const auto next = safe_next(GetParam().in);
  EXPECT_EQ(next, GetParam().out) << GetParam().in;
  // Reading the first character is valid only because the result is never empty; the shortest one
  // is "/".
  EXPECT_EQ(next.front(), '/');
  // Browsers take what follows a double slash at the start as a host, so exactly one slash may
  // lead.
  EXPECT_NE(next.substr(0, 2), "//");
}

// Scheme and host are cut off and the rest is kept from its first "/", "?" or "#". Text without a
// scheme is treated the same way, so "a/b" loses its "a" and gives "/b", and "app" has nothing
// left but "/". Several leading slashes shrink to one: "///p" gives "/p". Only the first "://"
// separates a host, so a later one stays part of the path. Browsers read a backslash as a slash
// and drop tabs and newlines, so these must not survive among the leading slashes.
INSTANTIATE_TEST_SUITE_P(
    Addresses, SafeNextTest,
    ::testing::Values(
        NextCase{"https://app.teliv.com/app/x?y=1", "/app/x?y=1"},
        NextCase{"https://app.teliv.com/app/vantoris?standalone=1&sv=1.0.0.10",
                 "/app/vantoris?standalone=1&sv=1.0.0.10"},
        NextCase{"/a/b", "/a/b"}, NextCase{"a/b", "/b"}, NextCase{"?x", "/?x"},
        NextCase{"#top", "/#top"}, NextCase{"app", "/"}, NextCase{"//x/y", "/x/y"},
        NextCase{"///p", "/p"}, NextCase{"", "/"}, NextCase{"   ", "/"},
        NextCase{"  /a b  ", "/a b"}, NextCase{"https://app.teliv.com", "/"},
        NextCase{"https://app.teliv.com?q", "/?q"}, NextCase{"https://app.teliv.com#f", "/#f"},
        NextCase{"https://app.teliv.com//evil.example/x", "/evil.example/x"},
        NextCase{"https://a.b/c://d/e", "/c://d/e"},
        // Forms that a browser would still read as another host.
        NextCase{"/\\evil.example", "/evil.example"},
        NextCase{"https://app.teliv.com/\\/evil.example", "/evil.example"},
        NextCase{"/\t/evil.example", "/evil.example"},
        NextCase{"/\n/evil.example", "/evil.example"}));

TEST(SessionUrlTest, BuildsTheHandOffAddress) {
  EXPECT_EQ(service_origin(), "https://app.teliv.com");
  // Ticket and address are encoded separately. Left as it is, the "&sv=" inside the address would
  // end it early and become a parameter of its own.
  EXPECT_EQ(session_url("tk+/=", "/app/vantoris?standalone=1&sv=1.0.0.10"),
            "https://app.teliv.com/api/sso/session?ticket=tk%2B%2F%3D"
            "&next=%2Fapp%2Fvantoris%3Fstandalone%3D1%26sv%3D1.0.0.10");
}

// ---------------------------------------------------------------- errors and limits

TEST(ErrorTest, TextsAndMapping) {
  // The texts are compared literally, so rewording one is a visible change.
  EXPECT_EQ(SigninError::busy().text(), "busy");
  EXPECT_EQ(SigninError::refused().text(), "refused");
  EXPECT_EQ(SigninError::no_vault().text(), "no-vault");
  EXPECT_EQ(SigninError::unavailable().text(), "unavailable");
  EXPECT_EQ(SigninError::bad_reply().text(), "bad-reply");
  EXPECT_EQ(SigninError::bad_token().text(), "bad-token");
  EXPECT_EQ(SigninError::bad_ticket().text(), "bad-ticket");
  EXPECT_EQ(SigninError::bad_ticket().kind(), SigninError::Kind::Code);
  // Each of these network errors keeps its meaning when it is turned into a sign-in error.
  EXPECT_EQ(to_signin_error(NetError::refused()), SigninError::refused());
  EXPECT_EQ(to_signin_error(NetError::unavailable()), SigninError::unavailable());
  EXPECT_EQ(to_signin_error(NetError::bad_reply()), SigninError::bad_reply());
}

TEST(VaultLimitTest, CountsUtf16Units) {
  EXPECT_EQ(utf16_length(""), 0u);
  EXPECT_EQ(utf16_length("abc"), 3u);
  // Two bytes in UTF-8 but one unit in UTF-16, so a byte count would be too high.
  EXPECT_EQ(utf16_length("\xc3\xa9"), 1u);
  // Characters above U+FFFF take a surrogate pair, hence two units for one character of four
  // bytes.
  EXPECT_EQ(utf16_length("\xf0\x9f\x98\x80"), 2u);
  // Invalid bytes count as one unit each, so the length is defined for any input.
  EXPECT_EQ(utf16_length("\xff\xfe"), 2u);
  EXPECT_EQ(kVaultTextLimit, 1280u);
  // Service and user together name the entry in the store; with either one changed, an entry saved
  // earlier would no longer be found.
  EXPECT_EQ(kVaultService, "ir.teliv.desktop.signin");
  EXPECT_EQ(kVaultUser, "shared");
}

TEST(ClientSettingsTest, SigninAndFallbackSettings) {
  const auto s = signin_client_settings();
  EXPECT_EQ(s.origin, "https://app.teliv.com");
  EXPECT_EQ(s.user_agent, "TelivDesktop-Signin/0.1.0");
  EXPECT_EQ(s.connect_timeout, std::chrono::milliseconds(4000));
  EXPECT_EQ(s.request_timeout, std::chrono::milliseconds(8000));
  EXPECT_TRUE(s.ca_file.empty());
  // The fallback client talks to the same origin but sends no user agent of its own and allows a
  // request 30 s instead of 8.
  const auto f = fallback_client_settings();
  EXPECT_EQ(f.origin, "https://app.teliv.com");
  EXPECT_TRUE(f.user_agent.empty());
  // No connect limit is set at all, which is not the same as a limit of zero.
  EXPECT_FALSE(f.connect_timeout);
  EXPECT_EQ(f.request_timeout, std::chrono::milliseconds(30000));
  // Building the client sends nothing, so this works without a network.
  const auto client = http_client();
  EXPECT_TRUE(client.usable());
  EXPECT_EQ(client.settings().user_agent, "TelivDesktop-Signin/0.1.0");
}

TEST(ContextTest, MakeUsesTheFolderAndThreeSeconds) {
  EnvGuard env;
  // Has to be set before make is called, because without an argument make looks the folder up in
  // the environment.
  env.set("TELIV_SIGNIN_DIR", "/some/dir");
  const auto context = SharedSignin::make();
  EXPECT_EQ(context.dir, std::filesystem::path("/some/dir"));
  // The default wait for the device lock; the folder is not created or checked here.
  EXPECT_EQ(context.lock_timeout, std::chrono::milliseconds(3000));
  EXPECT_EQ(context.vault.service, "ir.teliv.desktop.signin");
  EXPECT_EQ(context.vault.user, "shared");
  EXPECT_EQ(context.client.settings().origin, "https://app.teliv.com");
}

}  // namespace
