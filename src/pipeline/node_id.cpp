#include "pipeline/node_id.hpp"

#include <array>

#include "platform/random_bytes.hpp"
#include "support/hex.hpp"

namespace pelira {

namespace {

constexpr std::string_view kPrefix = "ruv";
constexpr std::size_t kHexDigits = 29;

}  // namespace

Status systemRandomBytes(std::span<unsigned char> out) {
  return fillRandomBytes(out);
}

Result<std::string> genRandomNodeId(const RandomBytes& random) {
  std::array<unsigned char, (kHexDigits + 1) / 2> bytes{};
  if (auto filled = random(bytes); !filled) return std::unexpected(filled.error());
  const std::string hex = hexLower(std::as_bytes(std::span(bytes)));
  // 15 bytes give 30 digits; the identifier keeps the last 29.
  return std::string(kPrefix) + hex.substr(hex.size() - kHexDigits);
}

}  // namespace pelira
