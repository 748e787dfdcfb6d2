#include "app/png_encoder.hpp"

#include <zlib.h>

#include <string_view>

namespace pelira {
namespace {

constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::uint8_t kBitDepth = 1;
constexpr std::uint8_t kColourTypePalette = 3;
constexpr std::uint8_t kFilterNone = 0;

void putBigEndian32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 24));
  out.push_back(static_cast<std::uint8_t>(value >> 16));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

// Length, type, data, and the CRC over type and data.
void putChunk(std::vector<std::uint8_t>& out, std::string_view type,
              std::span<const std::uint8_t> data) {
  putBigEndian32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t typeAt = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  const uLong crc =
      crc32(crc32(0L, Z_NULL, 0), out.data() + typeAt, static_cast<uInt>(out.size() - typeAt));
  putBigEndian32(out, static_cast<std::uint32_t>(crc));
}

// Each row: its filter type, then eight pixels per byte, the leftmost in the top bit.
std::vector<std::uint8_t> packRows(int width, int height, std::span<const std::uint8_t> pixels) {
  const std::size_t w = static_cast<std::size_t>(width);
  const std::size_t rowBytes = 1 + (w + 7) / 8;
  std::vector<std::uint8_t> raw(rowBytes * static_cast<std::size_t>(height), 0);
  for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
    std::uint8_t* row = raw.data() + y * rowBytes;
    row[0] = kFilterNone;
    for (std::size_t x = 0; x < w; ++x) {
      if (pixels[y * w + x] != 0) row[1 + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
  }
  return raw;
}

}  // namespace

Result<std::vector<std::uint8_t>> encodeTwoColourPng(int width, int height,
                                                     std::span<const std::uint8_t> pixels,
                                                     const std::array<Rgb, 2>& palette) {
  if (width <= 0 || height <= 0 ||
      pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
    return failf("png: {} pixels for a {} x {} image", pixels.size(), width, height);
  }
  const std::vector<std::uint8_t> raw = packRows(width, height, pixels);
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> packed(packedSize);
  const int rc = compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()),
                           Z_BEST_COMPRESSION);
  if (rc != Z_OK) return failf("png: compression failed ({})", zError(rc));
  packed.resize(packedSize);

  std::vector<std::uint8_t> header;
  putBigEndian32(header, static_cast<std::uint32_t>(width));
  putBigEndian32(header, static_cast<std::uint32_t>(height));
  // Bit depth, colour type, then compression, filter and interlace methods (all 0).
  header.insert(header.end(), {kBitDepth, kColourTypePalette, 0, 0, 0});
  std::vector<std::uint8_t> colours;
  for (const Rgb& c : palette) colours.insert(colours.end(), {c.red, c.green, c.blue});

  std::vector<std::uint8_t> png(std::begin(kSignature), std::end(kSignature));
  putChunk(png, "IHDR", header);
  putChunk(png, "PLTE", colours);
  putChunk(png, "IDAT", packed);
  putChunk(png, "IEND", {});
  return png;
}

}  // namespace pelira
