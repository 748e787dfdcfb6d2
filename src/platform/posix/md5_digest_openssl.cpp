/*
 * Computes an MD5 digest through OpenSSL's EVP interface, keeping the first failure so that later
 * updates do nothing and finishHex returns that error.
 */
#include <openssl/evp.h>

#include <optional>

#include "platform/md5_digest.hpp"
#include "support/hex.hpp"

namespace pelira {

struct Md5Digest::State {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Kept until finishHex so that update() needs no result of its own.
  std::optional<std::string> error;
  // EVP_MD_CTX_free accepts null, so a failed allocation needs no check.
  ~State() { EVP_MD_CTX_free(ctx); }
};

Md5Digest::Md5Digest() : state_(std::make_unique<State>()) {
  // A FIPS-only library refuses MD5.
  if (state_->ctx == nullptr || EVP_DigestInit_ex(state_->ctx, EVP_md5(), nullptr) != 1) {
    state_->error = "md5: digest unavailable";
  }
}

// Defined here because unique_ptr needs the complete State to delete it.
Md5Digest::~Md5Digest() = default;

void Md5Digest::update(std::span<const std::byte> bytes) {
  if (state_->error || bytes.empty()) return;
  if (EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size()) != 1) {
    state_->error = "md5: digest update failed";
  }
}

// Call once, after the last update: finalising ends the computation and nothing here initialises
// the context again.
Result<std::string> Md5Digest::finishHex() {
  if (state_->error) return fail(*state_->error);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(state_->ctx, digest, &length) != 1) {
    return fail("md5: digest final failed");
  }
  return hexLower(std::as_bytes(std::span(digest, length)));
}

}  // namespace pelira
