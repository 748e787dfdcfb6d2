#include <windows.h>

#include <bcrypt.h>

#include <algorithm>

#include "platform/random_bytes.hpp"

namespace pelira {

Status fillRandomBytes(std::span<std::uint8_t> out) {
  // BCryptGenRandom takes a ULONG count, so very large spans go in slices.
  constexpr std::size_t kMaxSlice = 1u << 30;
  while (!out.empty()) {
    const std::size_t n = std::min(out.size(), kMaxSlice);
    const NTSTATUS status = BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(n),
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) {
      return failf("random source failed: NTSTATUS 0x{:08x}", static_cast<unsigned long>(status));
    }
    out = out.subspan(n);
  }
  return {};
}

}  // namespace pelira
