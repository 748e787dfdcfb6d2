#pragma once
// Code-signature checks of downloaded programs before they are run.

#include <memory>
#include <string>

#include "support/error.hpp"

namespace pelira {

class SignatureVerifier {
 public:
  virtual ~SignatureVerifier() = default;
  // The signer's name when the file carries a valid signature that chains to a root the
  // system trusts; an error otherwise, also on hosts that have no such check.
  virtual Result<std::string> trustedSigner(const std::string& path) = 0;
};

// The host's check: Authenticode on Windows; elsewhere every file is refused.
std::unique_ptr<SignatureVerifier> makeHostSignatureVerifier();

}  // namespace pelira
