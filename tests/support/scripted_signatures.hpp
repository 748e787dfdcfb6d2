#pragma once
// A signature check that gives the answer the test sets (a refusal unless told otherwise)
// and records the files it was asked about.

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/signature_verifier.hpp"
#include "support/unicode.hpp"

namespace pelira::testing {

class ScriptedSignatures final : public SignatureVerifier {
 public:
  Result<std::string> trustedSigner(const std::string& path) override {
    checked.push_back(path);
    std::error_code ec;
    const auto status = std::filesystem::status(fsPath(path), ec);
    existedWhenChecked =
        !ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
    return answer;
  }

  Result<std::string> answer = fail("not checked");
  std::vector<std::string> checked;
  // Whether the last file asked about was on disk, as a file, at that moment.
  bool existedWhenChecked = false;
};

}  // namespace pelira::testing
