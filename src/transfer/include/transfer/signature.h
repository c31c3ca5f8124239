// Verification of downloaded installers before anything runs them.
//
// ".exe" and ".msi" files carry an Authenticode signature: `osslsigncode verify` checks the
// signature and the file's digest against the certificate chain up to a trusted root, and the
// signer's certificate must then name the trusted publisher (its subject's CN or O, exactly)
// and allow code signing. The other installer kinds carry no signature that could be checked
// against the publisher, so they are refused.
#pragma once

#include <chrono>
#include <filesystem>
#include <span>
#include <string>

#include <teliv/build_config.h>

#include "platform/result.h"

namespace transfer {

struct SignaturePolicy {
  // Roots a signer's chain must end in.
  std::filesystem::path ca_file = "/etc/ssl/certs/ca-certificates.crt";
  // The CN or O the signer's certificate must carry.
  std::string publisher = std::string(teliv::kTrustedPublisher);
  // Longest time one run of the verifier may take; a caller that holds the event loop while it
  // verifies passes a short one.
  std::chrono::milliseconds timeout = std::chrono::seconds(120);
};

// Answers nothing when `file` may run; otherwise one of "installer kind cannot be verified",
// "installer signature is not valid", "installer publisher is not trusted", or
// "cannot verify installer: " with the reason.
platform::Result<void> verify_installer(const std::filesystem::path& file,
                                        const SignaturePolicy& policy = {});

// The PKCS#7 data inside what `osslsigncode extract-signature` wrote. Some versions write a PE
// file's certificate-table entry whole: a WIN_CERTIFICATE header (length of the entry, revision
// 2.0, type PKCS#7 signed data) before the data. When `extracted` begins with such a header whose
// length fits it, the data behind the header, up to that length; otherwise `extracted` itself.
std::span<const unsigned char> pkcs7_of_extract(std::span<const unsigned char> extracted);

// Answers nothing when the extracted signature is PKCS#7 signed data with exactly one signer,
// whose certificate names `publisher` (subject CN or O) and allows code signing; otherwise
// "installer signature is not valid" or "installer publisher is not trusted".
platform::Result<void> check_signer(std::span<const unsigned char> extracted, const std::string& publisher);

}  // namespace transfer
