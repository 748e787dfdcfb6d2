#include <windows.h>

#include <bcrypt.h>

#include <array>
#include <optional>

#include "platform/md5_digest.hpp"
#include "support/hex.hpp"

namespace pelira {

namespace {

constexpr std::size_t kMd5Size = 16;

bool succeeded(NTSTATUS status) {
  return status >= 0;
}

}  // namespace

struct Md5Digest::State {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // Kept until finishHex so that update() needs no result of its own.
  std::optional<std::string> error;
  ~State() {
    if (hash != nullptr) BCryptDestroyHash(hash);
    if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

Md5Digest::Md5Digest() : state_(std::make_unique<State>()) {
  // The hash object's memory is left to the provider (null buffer), as Windows 7 and
  // later allow.
  if (!succeeded(
          BCryptOpenAlgorithmProvider(&state_->algorithm, BCRYPT_MD5_ALGORITHM, nullptr, 0)) ||
      !succeeded(BCryptCreateHash(state_->algorithm, &state_->hash, nullptr, 0, nullptr, 0, 0))) {
    state_->error = "md5: digest unavailable";
  }
}

Md5Digest::~Md5Digest() = default;

void Md5Digest::update(std::span<const std::byte> bytes) {
  // BCryptHashData takes a ULONG count, so very large spans go in slices.
  constexpr std::size_t kMaxSlice = 1u << 30;
  while (!state_->error && !bytes.empty()) {
    const std::size_t n = std::min(bytes.size(), kMaxSlice);
    auto* data = reinterpret_cast<PUCHAR>(const_cast<std::byte*>(bytes.data()));
    if (!succeeded(BCryptHashData(state_->hash, data, static_cast<ULONG>(n), 0))) {
      state_->error = "md5: digest update failed";
    }
    bytes = bytes.subspan(n);
  }
}

Result<std::string> Md5Digest::finishHex() {
  if (state_->error) return fail(*state_->error);
  std::array<UCHAR, kMd5Size> digest{};
  if (!succeeded(BCryptFinishHash(state_->hash, digest.data(), kMd5Size, 0))) {
    return fail("md5: digest final failed");
  }
  return hexLower(std::as_bytes(std::span(digest)));
}

}  // namespace pelira
