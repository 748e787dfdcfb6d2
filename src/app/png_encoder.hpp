#pragma once
// A minimal PNG writer for two-colour pictures: a one-bit palette image, no interlacing,
// zlib-compressed.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "support/error.hpp"

namespace pelira {

struct Rgb {
  std::uint8_t red, green, blue;
};

// `pixels` holds width * height palette indices (0 or 1), row by row. Fails with
// "png: ..." when the sizes disagree or compression fails.
Result<std::vector<std::uint8_t>> encodeTwoColourPng(int width, int height,
                                                     std::span<const std::uint8_t> pixels,
                                                     const std::array<Rgb, 2>& palette);

}  // namespace pelira
