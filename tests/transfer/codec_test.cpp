/*
 * Checks the base64 decoder and the two file name cleaners against tables of input and expected
 * result. The decoder is also compared with a slow reference decoder on random text, and with a
 * small encoder's output on long text. Both name tables share one case type, whose expected string
 * is a cleaned name or, for installers, possibly an error text.
 */
#include <gtest/gtest.h>

#include <random>

#include "transfer/codec.h"

namespace {

using transfer::check_installer_name;
using transfer::decode_base64;
using transfer::download_file_name;

std::string as_text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

struct Base64Case {
  std::string input;
  std::optional<std::string> decoded;  // nullopt: "bad base64"
};

class Base64Table : public ::testing::TestWithParam<Base64Case> {};

TEST_P(Base64Table, DecodesOrRefuses) {
  const auto& c = GetParam();
  auto got = decode_base64(c.input);
  if (c.decoded) {
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(as_text(*got), *c.decoded);
  } else {
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), "bad base64");
  }
}

// Decoding stops at the first equals sign, so whatever follows it is ignored, even bytes that
// would be refused earlier. Padding is optional and leftover bits are dropped: "QQ" carries 12
// bits and gives one byte, "Q" carries 6 and gives none. Tab, line feed, carriage return and space
// are skipped, but form feed and vertical tab are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, Base64Table,
    ::testing::Values(Base64Case{"", ""}, Base64Case{" \t\r\n ", ""}, Base64Case{"=", ""},
                      Base64Case{"=QUJD", ""}, Base64Case{"QQ==", "A"}, Base64Case{"QQ", "A"},
                      Base64Case{"QQ=", "A"}, Base64Case{"Q", ""}, Base64Case{"QUJD\r\nREVG", "ABCDEF"},
                      Base64Case{"QUJD=REVG", "ABC"}, Base64Case{"QUJD=@@@\x01\xff", "ABC"},
                      Base64Case{"QUJD==", "ABC"}, Base64Case{"Q U J D", "ABC"},
                      Base64Case{"QUJDREVGR0hJ", "ABCDEFGHI"}, Base64Case{"QUJDREVGR0hJSktM", "ABCDEFGHIJKL"},
                      Base64Case{"QUJDREVGR0hJSk", "ABCDEFGHIJ"}, Base64Case{"+/+/", "\xfb\xff\xbf"},
                      Base64Case{"QUJD-EVG", std::nullopt}, Base64Case{"QUJD_EVG", std::nullopt},
                      Base64Case{"QUJD\fREVG", std::nullopt}, Base64Case{"QUJD\vREVG", std::nullopt},
                      Base64Case{"QUJDREVGR0hJ\xd8\xa7", std::nullopt}, Base64Case{"QUJD.", std::nullopt},
                      Base64Case{std::string("QUJDREVG\0", 9), std::nullopt}));

// The decoder decode_base64 must agree with: one byte at a time, exactly as described.
std::optional<std::string> reference_decode(const std::string& text) {
  std::string out;
  std::uint32_t acc = 0;
  // Counts the bits in acc that have not been written out yet. It moves only among 0, 2, 4 and 6.
  unsigned pending = 0;
  for (unsigned char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else if (c == '\t' || c == '\n' || c == '\r' || c == ' ') continue;
    else if (c == '=') break;
    else return std::nullopt;
    // At most 12 unwritten bits matter at this point, so keeping 16 loses nothing and stops acc
    // from growing.
    acc = ((acc << 6) | static_cast<std::uint32_t>(v)) & 0xFFFF;
    if (pending < 2) {
      pending += 6;
    } else {
      // Six bits came in and eight go out, a net loss of two. For "QUJD", Q leaves 6 pending; U
      // makes acc 1044 and pending 4, and 1044 >> 4 is 65, the letter A; J and D then give B and
      // C.
      pending -= 2;
      out.push_back(static_cast<char>((acc >> pending) & 0xFF));
    }
  }
  return out;
}

TEST(Base64, AgreesWithTheByteByByteDecoderOnMixedInput) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // The seed is fixed and the generator's sequence is set by the standard, so a failing text comes
  // back on the next run.
  std::mt19937 rng(1234);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    int length = static_cast<int>(rng() % 80);
    for (int i = 0; i < length; ++i) {
      // About 85 in 100 characters are base64 digits, 10 whitespace, 3 equals signs and 2
      // characters the decoder refuses, so both good and refused texts turn up. A refused
      // character after an equals sign must not matter to either decoder.
      unsigned pick = rng() % 100;
      if (pick < 85) text.push_back(alphabet[rng() % 64]);
      else if (pick < 95) text.push_back(" \t\r\n"[rng() % 4]);
      else if (pick < 98) text.push_back('=');
      else text.push_back("-_.\f"[rng() % 4]);
    }
    auto expected = reference_decode(text);
    auto got = decode_base64(text);
    ASSERT_EQ(got.ok(), expected.has_value()) << text;
    if (expected) {
      ASSERT_EQ(as_text(*got), *expected) << text;
    }
  }
}

TEST(Base64, LongTextDecodesToItsBytes) {
  std::string bytes;
  // Seven is odd, so the low byte runs through all 256 values before it repeats.
  for (int i = 0; i < 100000; ++i) bytes.push_back(static_cast<char>(i * 7));
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t i = 0; i + 2 < bytes.size(); i += 3) {
    // The casts to an unsigned byte keep values from 128 up from being sign-extended over their
    // neighbours in v.
    std::uint32_t v = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8) | std::uint8_t(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) text.push_back(kAlphabet[(v >> s) & 63]);
  }
  // The encoder writes whole groups of three only, so of 100000 bytes the last one is left out:
  // 33333 groups cover 99999.
  std::size_t whole = bytes.size() / 3 * 3;
  auto got = decode_base64(text);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(as_text(*got), bytes.substr(0, whole));
}

struct NameCase {
  std::string input;
  std::string expected;  // the cleaned name or the error text
};

class InstallerNameTable : public ::testing::TestWithParam<NameCase> {};

TEST_P(InstallerNameTable, CleansOrRefuses) {
  auto got = check_installer_name(GetParam().input);
  // Folds success and failure into one string to compare, so a row's expected text also says which
  // of the two is meant.
  EXPECT_EQ(got.ok() ? *got : got.error(), GetParam().expected);
}

// The part after the last slash or backslash counts; unsupported characters and outer dots then
// go, and the kind is checked without regard to case. A name in another script before .exe shrinks
// to "exe", which has no kind left. The limit is 128 bytes: 124 letters and .exe fit, 125 are
// refused rather than cut.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstallerNameTable,
    ::testing::Values(
        NameCase{"C:\\Users\\x\\Downloads\\Setup 1.2.exe", "Setup1.2.exe"}, NameCase{"../../a.msi", "a.msi"},
        NameCase{"Tool.AppImage", "Tool.AppImage"}, NameCase{"setup.exe.", "setup.exe"},
        NameCase{"..setup.deb..", "setup.deb"}, NameCase{"SETUP.MSI", "SETUP.MSI"},
        NameCase{"\u0628\u0631\u0646\u0627\u0645\u0647.exe", "unsupported installer kind"},
        NameCase{".exe", "unsupported installer kind"}, NameCase{"dir/", "bad installer name"},
        NameCase{"dir\\", "bad installer name"}, NameCase{"", "bad installer name"},
        NameCase{"...", "bad installer name"}, NameCase{"\u0641\u0627\u06cc\u0644", "bad installer name"},
        NameCase{std::string(124, 'a') + ".exe", std::string(124, 'a') + ".exe"},
        NameCase{std::string(125, 'a') + ".exe", "bad installer name"},
        NameCase{"a.zip", "unsupported installer kind"}, NameCase{"a.tar.gz", "unsupported installer kind"},
        NameCase{"my app (1)!.deb", "myapp1.deb"}, NameCase{"a/b\\c.exe", "c.exe"},
        NameCase{"x.exe\\..\\y.msi", "y.msi"}, NameCase{"a.exe ", "a.exe"}));

// The names the web engine's downloads are saved under: cleaned the same way, of any kind,
// never empty, never over 128 bytes, never a hidden file's.
class DownloadNameTable : public ::testing::TestWithParam<NameCase> {};

TEST_P(DownloadNameTable, CleansCutsOrNamesItDownload) {
  EXPECT_EQ(download_file_name(GetParam().input), GetParam().expected);
}

// Names that are too long lose bytes at the front, so the extension survives: "start-" disappears
// and 121 letters plus .tar.gz make 128. In the last case the cut leaves 123 dots before b.txt, so
// leading dots have to be stripped after cutting as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadNameTable,
    ::testing::Values(
        NameCase{"Teliv Notes (1).txt", "TelivNotes1.txt"}, NameCase{"report.pdf", "report.pdf"},
        NameCase{"archive.tar.gz", "archive.tar.gz"}, NameCase{"README", "README"},
        NameCase{"Setup.EXE", "Setup.EXE"}, NameCase{"../../.bashrc", "bashrc"},
        NameCase{"..\\..\\.profile", "profile"}, NameCase{"C:\\Users\\x\\Downloads\\Report 2024.pdf", "Report2024.pdf"},
        NameCase{"a/b\\c.msi", "c.msi"}, NameCase{"notes.txt.", "notes.txt"},
        NameCase{"\u062A\u0644\u06CC\u0648", "download"}, NameCase{"\u062A\u0644\u06CC\u0648.txt", "txt"},
        NameCase{"", "download"}, NameCase{"...", "download"}, NameCase{"dir/", "download"},
        NameCase{" \t\n", "download"},
        NameCase{std::string(124, 'a') + ".txt", std::string(124, 'a') + ".txt"},
        NameCase{std::string(125, 'a') + ".txt", std::string(124, 'a') + ".txt"},
        NameCase{"start-" + std::string(200, 'b') + ".tar.gz", std::string(121, 'b') + ".tar.gz"},
        NameCase{"a" + std::string(130, '.') + "b.txt", "b.txt"}));

}  // namespace
