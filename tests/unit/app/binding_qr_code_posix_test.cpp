// The QR picture read back by zbarimg, a real decoder run as a child program.

#include "app/binding_qr_code.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "qr_decode.hpp"

namespace pelira {
namespace {

using testing::decodeQrPng;
using testing::pngOfDataUrl;

std::uint32_t bigEndian32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

TEST(BindingQrCodeTest, DataUrlIsA128PixelTwoColourPngThatDecodesToTheText) {
  const std::string texts[] = {
      "https://www.pelira.cloud/bind?device_id=ab12",
      bindingLink("https://bind.example", "0f5e2c1a-7b3d-4e9a-8c61-2d4b9e7f3a10"),
      bindingLink("https://bind.example", "id with&odd=chars"),
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    auto url = qrCodePngDataUrl(text);
    ASSERT_TRUE(url.has_value()) << url.error().message();
    const std::string png = pngOfDataUrl(*url);
    ASSERT_GE(png.size(), 33u) << "not a PNG data URL: " << url->substr(0, 40);
    ASSERT_EQ(png.substr(1, 3), "PNG");
    // IHDR: width, height, bit depth, colour type (3: palette).
    EXPECT_EQ(bigEndian32(png, 16), 128u);
    EXPECT_EQ(bigEndian32(png, 20), 128u);
    EXPECT_EQ(static_cast<int>(png[24]), 1) << "two colours need one bit";
    EXPECT_EQ(static_cast<int>(png[25]), 3);
    auto decoded = decodeQrPng(png);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
    EXPECT_EQ(*decoded, text);
  }
}

}  // namespace
}  // namespace pelira

namespace pelira {
namespace {

// The terminal's blocks drawn as a picture the way a terminal shows them (a block is
// light, a space dark), 4 pixels a module, then read back by zbarimg.
std::string pictureOfBlocks(const std::string& blocks) {
  std::vector<std::string> rows;
  for (const auto& line : testing::splitLines(blocks)) {
    std::string upper, lower;
    for (std::size_t i = 0; i < line.size();) {
      const std::string_view rest(line.data() + i, line.size() - i);
      bool top = false, bottom = false;
      if (rest.starts_with("\u2588")) {
        top = bottom = true;
        i += 3;
      } else if (rest.starts_with("\u2580")) {
        top = true;
        i += 3;
      } else if (rest.starts_with("\u2584")) {
        bottom = true;
        i += 3;
      } else {
        EXPECT_EQ(line[i], ' ') << "unexpected character in the QR text";
        i += 1;
      }
      upper += top ? '0' : '1';  // PBM: 1 is black
      lower += bottom ? '0' : '1';
    }
    rows.push_back(upper);
    rows.push_back(lower);
  }
  constexpr int kScale = 4;
  const std::size_t width = rows.front().size() * kScale;
  std::string pbm =
      "P1\n" + std::to_string(width) + " " + std::to_string(rows.size() * kScale) + "\n";
  for (const auto& row : rows) {
    std::string scaled;
    for (char module : row) {
      for (int k = 0; k < kScale; ++k) (scaled += module) += ' ';
    }
    for (int k = 0; k < kScale; ++k) pbm += scaled + "\n";
  }
  return pbm;
}

TEST(BindingQrCodeTest, TerminalBlocksDecodeToTheText) {
  const std::string link =
      bindingLink("https://www.pelira.cloud", "ruv15f0b0ed0b820e054ad236e20a34e");
  auto blocks = qrCodeTextBlocks(link);
  ASSERT_TRUE(blocks.has_value()) << blocks.error().message();
  ASSERT_TRUE(blocks->ends_with('\n'));
  const auto lines = testing::splitLines(*blocks);
  // Quiet zone: the first line is all light.
  EXPECT_EQ(lines.front().find_first_not_of("\u2588"), std::string::npos);
  auto decoded = testing::decodeQrPicture(pictureOfBlocks(*blocks), "qr.pbm");
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  EXPECT_EQ(*decoded, link);
}

}  // namespace
}  // namespace pelira
