/*
 * Signs tiny installers with the test kit, has osslsigncode extract the signature, and feeds that
 * signature to the signer check in many shapes. Extraction may yield bare PKCS#7 data or data
 * behind an 8-byte header, so the helpers first reduce it to the bare form and then rebuild
 * whichever shape a case asks for. The table therefore does not depend on the installed tool's
 * output form. Further tests look at how the header is stripped and run the complete installer
 * verification on signed files.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/process.h"
#include "test_support.h"
#include "transfer/signature.h"

namespace {

namespace fs = std::filesystem;
using testsupport::SigningKit;
using testsupport::TempDir;

using Bytes = std::vector<unsigned char>;

// Four bytes of length, two of revision and two of type, in the order entry_form writes them.
constexpr std::size_t kHeader = 8;

// What the installed osslsigncode extracts from `signed_file`.
Bytes extract(const std::string& signed_file, const std::string& name) {
  TempDir dir;
  testsupport::write_file(dir.path() / name, signed_file);
  auto run = platform::run({"osslsigncode", "extract-signature", "-in", (dir.path() / name).string(), "-out",
                            (dir.path() / "sig.der").string()},
                           {}, std::chrono::seconds(60));
  // EXPECT rather than ASSERT, because a function that returns a value cannot use ASSERT. After a
  // failed run the missing output file reads as empty, so callers get an empty vector.
  EXPECT_TRUE(run && run->exit_code == 0) << (run ? run->err : run.error());
  std::string der = testsupport::read_file(dir.path() / "sig.der");
  return Bytes(der.begin(), der.end());
}

bool has_header(const Bytes& extracted) {
  // Bytes 4 to 7 are revision 0x0200 and type 0x0002, low byte first. The length field is not
  // looked at. Bare PKCS#7 data starting 30 82 LL LL has the tag 06 of an object identifier at
  // byte 4, so it does not match.
  return extracted.size() > kHeader && extracted[4] == 0x00 && extracted[5] == 0x02 && extracted[6] == 0x02 &&
         extracted[7] == 0x00;
}

// The length of the DER element at the start of `der`.
std::size_t der_length(const Bytes& der) {
  // Short form: the second byte is the length itself, so 30 03 gives 2 + 3 = 5.
  if (der.size() < 2 || !(der[1] & 0x80)) return der.size() < 2 ? der.size() : 2 + der[1];
  // Long form: the low seven bits count the length octets that follow, high octet first. 30 82 01
  // F4 has two octets with the value 500, so the element takes 504 bytes.
  std::size_t octets = der[1] & 0x7f, length = 0;
  for (std::size_t i = 0; i < octets; ++i) length = (length << 8) | der[2 + i];
  return 2 + octets + length;
}

// The bare PKCS#7 data, whichever form the installed version writes, without padding.
Bytes bare_form(const Bytes& extracted) {
  Bytes bare = has_header(extracted) ? Bytes(extracted.begin() + kHeader, extracted.end()) : extracted;
  // Trailing zeros could be data or padding, so the cut comes from the DER length. Left-over
  // padding would spoil the case that drops the last byte, as only a padding byte would go.
  bare.resize(der_length(bare));
  return bare;
}

// The defaults describe a well-formed entry, so a case names just the field it wants wrong. A
// padding of 0 means the amount is computed, not that there is none.
struct Header {
  std::int64_t length_change = 0;  // added to the right length (the entry's, padding included)
  std::uint16_t revision = 0x0200;
  std::uint16_t type = 0x0002;
  std::size_t padding = 0;
};

// The certificate-table entry form: the header, the data, zero padding to 8 bytes.
Bytes entry_form(const Bytes& bare, const Header& h) {
  // The outer remainder turns 8 into 0: 5 bytes of data get 3 of padding, 16 get none. A padding
  // given by the case is used as it is, aligned or not.
  std::size_t padding = h.padding ? h.padding : (8 - bare.size() % 8) % 8;
  // A negative change wraps around in the unsigned sum and is right again after the cast: 8 + 5 +
  // 3 with a change of -3 gives 13.
  std::uint32_t length = static_cast<std::uint32_t>(kHeader + bare.size() + padding + h.length_change);
  Bytes out;
  out.reserve(kHeader + bare.size() + padding);
  auto put_le = [&out](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  };
  put_le(length, 4);
  put_le(h.revision, 2);
  put_le(h.type, 2);
  out.insert(out.end(), bare.begin(), bare.end());
  out.insert(out.end(), padding, 0);
  return out;
}

struct SignerCase {
  const char* what;
  bool msi;
  const char* cn;
  // Builds the extracted bytes from the bare PKCS#7 data.
  Bytes (*form)(const Bytes& bare);
  const char* error;  // empty: accepted
};

// The form is a plain function pointer, so the lambdas capture nothing and work from the bare data
// alone. In the rows signed as Teliv only the shape can cause a rejection; the Mallory rows have a
// good shape and fail on the name.
const SignerCase kCases[] = {
    {"bare PKCS#7", false, "Teliv", [](const Bytes& b) { return b; }, ""},
    {"entry with header and padding", false, "Teliv", [](const Bytes& b) { return entry_form(b, {}); }, ""},
    {"entry whose length leaves out the padding", false, "Teliv",
     [](const Bytes& b) { return entry_form(b, {.length_change = -static_cast<std::int64_t>((8 - b.size() % 8) % 8)}); }, ""},
    {"entry with more padding than needed", false, "Teliv", [](const Bytes& b) { return entry_form(b, {.padding = 16}); },
     ""},
    {"MSI, bare", true, "Teliv", [](const Bytes& b) { return b; }, ""},
    {"MSI, with a header", true, "Teliv", [](const Bytes& b) { return entry_form(b, {}); }, ""},
    {"other publisher, bare", false, "Mallory", [](const Bytes& b) { return b; }, "installer publisher is not trusted"},
    {"other publisher, entry", false, "Mallory", [](const Bytes& b) { return entry_form(b, {}); },
     "installer publisher is not trusted"},
    {"length beyond the data", false, "Teliv", [](const Bytes& b) { return entry_form(b, {.length_change = 64}); },
     "installer signature is not valid"},
    {"length one byte beyond the data", false, "Teliv",
     [](const Bytes& b) { return entry_form(b, {.length_change = 1, .padding = 8}); }, "installer signature is not valid"},
    {"length that cuts the data", false, "Teliv", [](const Bytes& b) { return entry_form(b, {.length_change = -40}); },
     "installer signature is not valid"},
    {"length of the header alone", false, "Teliv",
     [](const Bytes& b) { return entry_form(b, {.length_change = -static_cast<std::int64_t>(b.size() + (8 - b.size() % 8) % 8)}); },
     "installer signature is not valid"},
    {"length 0", false, "Teliv",
     [](const Bytes& b) {
       Bytes e = entry_form(b, {});
       // Clears the four length bytes and leaves revision and type intact.
       std::memset(e.data(), 0, 4);
       return e;
     },
     "installer signature is not valid"},
    {"X.509 certificate type", false, "Teliv", [](const Bytes& b) { return entry_form(b, {.type = 0x0001}); },
     "installer signature is not valid"},
    {"revision 1.0", false, "Teliv", [](const Bytes& b) { return entry_form(b, {.revision = 0x0100}); },
     "installer signature is not valid"},
    {"header twice", false, "Teliv", [](const Bytes& b) { return entry_form(entry_form(b, {}), {}); },
     "installer signature is not valid"},
    {"header alone", false, "Teliv", [](const Bytes&) { return entry_form(Bytes{}, {.padding = 8}); },
     "installer signature is not valid"},
    {"nothing", false, "Teliv", [](const Bytes&) { return Bytes{}; }, "installer signature is not valid"},
    {"data cut short", false, "Teliv", [](const Bytes& b) { return Bytes(b.begin(), b.end() - 1); },
     "installer signature is not valid"},
};

class SignerCheck : public ::testing::TestWithParam<SignerCase> {};

TEST_P(SignerCheck, ReadsBothFormsOfTheExtractedSignature) {
  const auto& c = GetParam();
  std::string file = c.msi ? testsupport::tiny_msi() : testsupport::tiny_pe();
  Bytes extracted = extract(SigningKit::shared().sign(file, c.cn), c.msi ? "s.msi" : "s.exe");
  // Stops here because the row that cuts off the last byte needs at least one byte to cut.
  ASSERT_FALSE(extracted.empty());
  Bytes form = c.form(bare_form(extracted));
  auto checked = transfer::check_signer(form, "Teliv");
  if (*c.error == '\0') {
    EXPECT_TRUE(checked.ok()) << c.what << ": " << checked.error();
  } else {
    ASSERT_FALSE(checked.ok()) << c.what;
    EXPECT_EQ(checked.error(), c.error) << c.what;
  }
}

// These run as suite Cases/SignerCheck, so the plain tests below can use the name SignerCheck with
// a different fixture.
INSTANTIATE_TEST_SUITE_P(Cases, SignerCheck, ::testing::ValuesIn(kCases));

TEST(SignerCheck, AnMsiPackageHasNoHeaderInEitherVersion) {
  Bytes extracted = extract(SigningKit::shared().sign(testsupport::tiny_msi(), "Teliv"), "s.msi");
  EXPECT_FALSE(has_header(extracted));
}

TEST(SignerCheck, PkcsDataIsTakenFromBehindAWellFormedHeaderOnly) {
  // A DER sequence holding the integer 7, five bytes in all.
  Bytes bare{0x30, 0x03, 0x02, 0x01, 0x07};
  Bytes entry = entry_form(bare, {});  // 8 + 5 + 3 bytes of padding, length 16
  ASSERT_EQ(entry.size(), 16u);
  auto inner = transfer::pkcs7_of_extract(entry);
  // The result points into the entry's own buffer, so the entry must outlive it. Its size is 8
  // because the 3 padding bytes stay with the 5 data bytes.
  EXPECT_EQ(inner.data(), entry.data() + 8);
  EXPECT_EQ(inner.size(), 8u);
  EXPECT_EQ(transfer::pkcs7_of_extract(bare).data(), bare.data());
  Bytes wrong_type = entry_form(bare, {.type = 0x0001});
  EXPECT_EQ(transfer::pkcs7_of_extract(wrong_type).size(), wrong_type.size());
  // The length field says 17 while the entry has 16 bytes, so the input comes back whole, header
  // included.
  Bytes too_long = entry_form(bare, {.length_change = 1});
  EXPECT_EQ(transfer::pkcs7_of_extract(too_long).data(), too_long.data());
}

// Signed installers of both kinds pass the whole verification with the installed osslsigncode,
// whichever form it writes.
TEST(VerifyInstaller, SignedPeAndMsiPass) {
  TempDir dir;
  transfer::SignaturePolicy policy{SigningKit::shared().ca_file(), "Teliv"};
  for (auto [name, bytes] : {std::pair{"setup.exe", testsupport::tiny_pe()}, std::pair{"setup.msi", testsupport::tiny_msi()}}) {
    testsupport::write_file(dir.path() / name, SigningKit::shared().sign(bytes, "Teliv"));
    auto verified = transfer::verify_installer(dir.path() / name, policy);
    EXPECT_TRUE(verified.ok()) << name << ": " << verified.error();
    // Same root and same file name; only the subject differs, so the publisher check alone
    // decides.
    testsupport::write_file(dir.path() / name, SigningKit::shared().sign(bytes, "Mallory"));
    EXPECT_EQ(transfer::verify_installer(dir.path() / name, policy).error(), "installer publisher is not trusted");
  }
}

}  // namespace
