#include <gtest/gtest.h>

#include <string>

#include "platform/host.hpp"
#include "platform/process_self.hpp"
#include "support/temp_dir.hpp"

namespace pelira {
namespace {

TEST(SignatureVerifierWindows, WhatCarriesNoTrustedSignatureIsRefused) {
  testing::TempDir dir;
  testing::writeFile(dir.path() / "plain.exe", "MZ not really a program");
  auto verifier = makeHostSignatureVerifier();
  // This test program is a real, unsigned executable.
  for (const std::string& path :
       {dir.file("plain.exe"), dir.file("missing.exe"), *currentExecutablePath()}) {
    SCOPED_TRACE(path);
    auto signer = verifier->trustedSigner(path);
    ASSERT_FALSE(signer.has_value()) << *signer;
    EXPECT_FALSE(signer.error().message().empty());
  }
}

}  // namespace
}  // namespace pelira
