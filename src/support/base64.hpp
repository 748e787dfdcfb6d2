#pragma once
// Base64 (RFC 4648, standard alphabet, with padding).

#include <cstddef>
#include <span>
#include <string>

namespace pelira {

std::string base64Encode(std::span<const std::byte> bytes);

}  // namespace pelira
