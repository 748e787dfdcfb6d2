#include "pipeline/node_id.hpp"

#include <array>
#include <climits>

#include <openssl/err.h>
#include <openssl/rand.h>

namespace pelira {

namespace {

constexpr std::string_view kPrefix = "ruv";
constexpr std::size_t kHexDigits = 29;

}  // namespace

Status systemRandomBytes(std::span<unsigned char> out) {
  if (out.size() > INT_MAX) return fail("random request too large");
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
    std::array<char, 256> text{};
    ERR_error_string_n(ERR_get_error(), text.data(), text.size());
    return failf("random source failed: {}", text.data());
  }
  return {};
}

Result<std::string> genRandomNodeId(const RandomBytes& random) {
  std::array<unsigned char, (kHexDigits + 1) / 2> bytes{};
  if (auto filled = random(bytes); !filled) return std::unexpected(filled.error());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    hex += kHex[b >> 4];
    hex += kHex[b & 0xf];
  }
  // 15 bytes give 30 digits; the identifier keeps the last 29.
  return std::string(kPrefix) + hex.substr(hex.size() - kHexDigits);
}

}  // namespace pelira
