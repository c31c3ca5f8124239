// Verification of downloaded installers before anything runs them.
//
// ".exe" and ".msi" files carry an Authenticode signature: `osslsigncode verify` checks the
// signature and the file's digest against the certificate chain up to a trusted root, and the
// signer's certificate must then name the trusted publisher (its subject's CN or O, exactly)
// and allow code signing. The other installer kinds carry no signature that could be checked
// against the publisher, so they are refused.
#pragma once

#include <filesystem>
#include <string>

#include <teliv/build_config.h>

#include "tether/result.h"

namespace transfer {

struct SignaturePolicy {
  // Roots a signer's chain must end in.
  std::filesystem::path ca_file = "/etc/ssl/certs/ca-certificates.crt";
  // The CN or O the signer's certificate must carry.
  std::string publisher = std::string(teliv::kTrustedPublisher);
};

// Answers nothing when `file` may run; otherwise one of "installer kind cannot be verified",
// "installer signature is not valid", "installer publisher is not trusted", or
// "cannot verify installer: " with the reason.
tether::Result<void> verify_installer(const std::filesystem::path& file,
                                      const SignaturePolicy& policy = {});

}  // namespace transfer
