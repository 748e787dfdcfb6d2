#include "platform/signature_verifier.hpp"

namespace pelira {

namespace {

// POSIX hosts have no system-wide code-signing trust for the Windows programs we fetch,
// so nothing passes: a file that cannot be checked must not be run.
class UncheckableSignatures final : public SignatureVerifier {
 public:
  Result<std::string> trustedSigner(const std::string& path) override {
    return failf("no code-signature check on this host for {}", path);
  }
};

}  // namespace

std::unique_ptr<SignatureVerifier> makeHostSignatureVerifier() {
  return std::make_unique<UncheckableSignatures>();
}

}  // namespace pelira
