#include "app/png_encoder.hpp"

#include <zlib.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelira {
namespace {

constexpr std::array<Rgb, 2> kWhiteBlack = {Rgb{255, 255, 255}, Rgb{0, 0, 0}};

struct Chunk {
  std::string type;
  std::vector<std::uint8_t> data;
};

std::uint32_t bigEndian32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The chunks after the signature, each checked against its CRC; fails the test otherwise.
std::vector<Chunk> chunksOf(const std::vector<std::uint8_t>& png) {
  static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<Chunk> chunks;
  if (png.size() < 8 || !std::equal(std::begin(kSignature), std::end(kSignature), png.begin())) {
    ADD_FAILURE() << "no PNG signature";
    return chunks;
  }
  for (std::size_t at = 8; at < png.size();) {
    if (png.size() - at < 12) {
      ADD_FAILURE() << "chunk header cut at " << at;
      return chunks;
    }
    const std::uint32_t length = bigEndian32(&png[at]);
    if (png.size() - at - 12 < length) {
      ADD_FAILURE() << "chunk data cut at " << at;
      return chunks;
    }
    const std::uint8_t* type = &png[at + 4];
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), type, 4 + length);
    EXPECT_EQ(bigEndian32(type + 4 + length), crc) << "CRC of chunk at " << at;
    chunks.push_back({std::string(type, type + 4), std::vector(type + 4, type + 4 + length)});
    at += 12 + length;
  }
  return chunks;
}

TEST(PngEncoder, ChunksHeaderPaletteAndPackedRows) {
  // 10 x 2: the second byte of each row holds two pixels and six bits of padding.
  const std::vector<std::uint8_t> pixels = {1, 0, 0, 0, 0, 0, 0, 1, 1, 0,  //
                                            0, 1, 1, 1, 1, 1, 1, 0, 0, 1};
  auto png = encodeTwoColourPng(10, 2, pixels, kWhiteBlack);
  ASSERT_TRUE(png) << png.error().message();
  const auto chunks = chunksOf(*png);
  ASSERT_EQ(chunks.size(), 4u);
  EXPECT_EQ(chunks[0].type, "IHDR");
  EXPECT_EQ(chunks[0].data, (std::vector<std::uint8_t>{0, 0, 0, 10, 0, 0, 0, 2, 1, 3, 0, 0, 0}));
  EXPECT_EQ(chunks[1].type, "PLTE");
  EXPECT_EQ(chunks[1].data, (std::vector<std::uint8_t>{255, 255, 255, 0, 0, 0}));
  EXPECT_EQ(chunks[2].type, "IDAT");
  EXPECT_EQ(chunks[3].type, "IEND");
  EXPECT_TRUE(chunks[3].data.empty());

  std::vector<std::uint8_t> rows(6);
  uLongf size = rows.size();
  ASSERT_EQ(uncompress(rows.data(), &size, chunks[2].data.data(), chunks[2].data.size()), Z_OK);
  ASSERT_EQ(size, rows.size());
  // Filter byte 0, then the pixels from the top bit down.
  EXPECT_EQ(rows, (std::vector<std::uint8_t>{0, 0b10000001, 0b10000000,  //
                                             0, 0b01111110, 0b01000000}));
}

TEST(PngEncoder, SizesThatDisagreeWithThePixelsFail) {
  const std::vector<std::uint8_t> pixels(12, 0);
  EXPECT_TRUE(encodeTwoColourPng(4, 3, pixels, kWhiteBlack));
  for (const auto& [w, h] : {std::pair{4, 4}, {3, 3}, {0, 12}, {-4, -3}}) {
    auto png = encodeTwoColourPng(w, h, pixels, kWhiteBlack);
    ASSERT_FALSE(png) << w << " x " << h;
    EXPECT_EQ(png.error().message(), fmt::format("png: 12 pixels for a {} x {} image", w, h));
  }
}

}  // namespace
}  // namespace pelira
