#pragma once
// Bytes as hexadecimal text.

#include <cstddef>
#include <span>
#include <string>

namespace pelira {

// Two lower-case digits per byte, most significant nibble first.
std::string hexLower(std::span<const std::byte> bytes);

}  // namespace pelira
