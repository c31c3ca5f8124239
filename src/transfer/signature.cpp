#include "transfer/signature.h"

#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/process.h"
#include "platform/temp_dir.h"
#include "platform/text.h"

namespace transfer {

namespace {

std::string verifier_program() {
  std::string fixed = platform::which("/usr/bin/osslsigncode");
  return fixed.empty() ? platform::which("osslsigncode") : fixed;
}

bool has_authenticode(const std::filesystem::path& file) {
  std::string name = platform::ascii_lower(file.filename().string());
  return name.ends_with(".exe") || name.ends_with(".msi");
}

std::string entry_text(X509_NAME_ENTRY* entry) {
  unsigned char* utf8 = nullptr;
  int len = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
  if (len < 0) return {};
  std::string text(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(len));
  OPENSSL_free(utf8);
  return text;
}

bool names_publisher(X509* cert, const std::string& publisher) {
  X509_NAME* subject = X509_get_subject_name(cert);
  for (int nid : {NID_commonName, NID_organizationName}) {
    for (int i = X509_NAME_get_index_by_NID(subject, nid, -1); i >= 0;
         i = X509_NAME_get_index_by_NID(subject, nid, i)) {
      if (entry_text(X509_NAME_get_entry(subject, i)) == publisher) return true;
    }
  }
  return false;
}

bool may_sign_code(X509* cert) {
  // Without an extended key usage extension every usage is allowed.
  return (X509_get_extended_key_usage(cert) & XKU_CODE_SIGN) != 0;
}

// The primary signature as osslsigncode extracts it: PKCS#7 data, for a PE file with or without
// its certificate-table header, as the version writes it.
platform::Result<std::vector<unsigned char>> extract_signature(const std::string& program,
                                                               const std::filesystem::path& file,
                                                               std::chrono::milliseconds timeout) {
  auto scratch = platform::ScratchDir::create("teliv-verify-");
  if (!scratch) return platform::error("cannot verify installer: " + scratch.error());
  auto out = scratch->path() / "signature.der";
  auto run = platform::run({program, "extract-signature", "-in", file.string(), "-out", out.string()},
                           {}, timeout);
  if (!run) return platform::error("cannot verify installer: " + run.error());
  if (run->timed_out) return platform::error("cannot verify installer: verification timed out");
  if (run->exit_code != 0) return platform::error("installer signature is not valid");
  std::ifstream in(out, std::ios::binary);
  std::vector<unsigned char> der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (der.empty()) return platform::error("installer signature is not valid");
  return der;
}

std::uint32_t read_le(std::span<const unsigned char> bytes, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = width; i-- > 0;) value = (value << 8) | bytes[at + i];
  return value;
}

}  // namespace

std::span<const unsigned char> pkcs7_of_extract(std::span<const unsigned char> extracted) {
  // WIN_CERTIFICATE: dwLength (the entry with its header and padding), wRevision, wCertificateType.
  constexpr std::size_t kHeader = 8;
  constexpr std::uint32_t kRevision2 = 0x0200;
  constexpr std::uint32_t kPkcsSignedData = 0x0002;
  if (extracted.size() <= kHeader) return extracted;
  std::uint32_t length = read_le(extracted, 0, 4);
  if (read_le(extracted, 4, 2) != kRevision2 || read_le(extracted, 6, 2) != kPkcsSignedData) return extracted;
  if (length <= kHeader || length > extracted.size()) return extracted;
  return extracted.subspan(kHeader, length - kHeader);
}

platform::Result<void> check_signer(std::span<const unsigned char> extracted, const std::string& publisher) {
  std::span<const unsigned char> der = pkcs7_of_extract(extracted);
  const unsigned char* p = der.data();
  std::unique_ptr<PKCS7, decltype(&PKCS7_free)> p7(
      d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())), &PKCS7_free);
  if (!p7 || !PKCS7_type_is_signed(p7.get())) return platform::error("installer signature is not valid");
  STACK_OF(X509)* signers = PKCS7_get0_signers(p7.get(), nullptr, 0);
  bool trusted = signers && sk_X509_num(signers) == 1 &&
                 names_publisher(sk_X509_value(signers, 0), publisher) &&
                 may_sign_code(sk_X509_value(signers, 0));
  sk_X509_free(signers);
  if (!trusted) return platform::error("installer publisher is not trusted");
  return {};
}

platform::Result<void> verify_installer(const std::filesystem::path& file, const SignaturePolicy& policy) {
  if (!has_authenticode(file)) return platform::error("installer kind cannot be verified");
  std::string program = verifier_program();
  if (program.empty()) return platform::error("cannot verify installer: osslsigncode is not installed");

  auto verified = platform::run(
      {program, "verify", "-in", file.string(), "-CAfile", policy.ca_file.string()}, {}, policy.timeout);
  if (!verified) return platform::error("cannot verify installer: " + verified.error());
  if (verified->timed_out) return platform::error("cannot verify installer: verification timed out");
  if (verified->exit_code != 0) return platform::error("installer signature is not valid");

  auto der = extract_signature(program, file, policy.timeout);
  if (!der) return std::move(der).take_error();
  return check_signer(*der, policy.publisher);
}

}  // namespace transfer
