#pragma once
// The node identifier: "ruv" and 29 lowercase hexadecimal digits. It names this node to
// the service for good, so it comes from a cryptographic random source.

#include <cstddef>
#include <functional>
#include <span>
#include <string>

#include "support/error.hpp"

namespace pelira {

// Fills every byte of `out` with random bits, or fails.
using RandomBytes = std::function<Status(std::span<unsigned char> out)>;

// The operating system's cryptographic generator.
Status systemRandomBytes(std::span<unsigned char> out);

// A new identifier from `random`; fails only when `random` does.
Result<std::string> genRandomNodeId(const RandomBytes& random = systemRandomBytes);

}  // namespace pelira
