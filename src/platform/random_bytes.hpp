#pragma once
// Bytes from the operating system's cryptographically secure generator.

#include <cstdint>
#include <span>

#include "support/error.hpp"

namespace pelira {

// Fills every byte of `out`, or fails with "random source failed: <reason>".
Status fillRandomBytes(std::span<std::uint8_t> out);

}  // namespace pelira
