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
