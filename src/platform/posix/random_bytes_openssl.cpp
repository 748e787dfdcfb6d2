#include <openssl/err.h>
#include <openssl/rand.h>

#include <array>
#include <climits>

#include "platform/random_bytes.hpp"

namespace pelira {

Status fillRandomBytes(std::span<std::uint8_t> out) {
  if (out.size() > INT_MAX) return fail("random request too large");
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
    std::array<char, 256> text{};
    ERR_error_string_n(ERR_get_error(), text.data(), text.size());
    return failf("random source failed: {}", text.data());
  }
  return {};
}

}  // namespace pelira
