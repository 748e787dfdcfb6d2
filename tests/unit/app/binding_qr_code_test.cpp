/*
 * Checks the link escaping and the PNG data URL of a QR code against fixed strings and bytes, with
 * no outside decoder, so it needs no child program.
 */
#include "app/binding_qr_code.hpp"

#include <gtest/gtest.h>

#include <string>

#include "qr_decode.hpp"

namespace pelira {
namespace {

using testing::pngOfDataUrl;

TEST(BindingQrCodeTest, QueryEscapeKeepsUnreservedAndEscapesTheRest) {
  EXPECT_EQ(queryEscape("ab12-_.~XYZ"), "ab12-_.~XYZ");
  EXPECT_EQ(queryEscape("a b&c=d#e/f?"), "a+b%26c%3Dd%23e%2Ff%3F");
  // Escaping works on UTF-8 bytes, so each of these two characters becomes three %XX groups.
  EXPECT_EQ(queryEscape("节点"), "%E8%8A%82%E7%82%B9");
  EXPECT_EQ(bindingLink("https://bind.example", "ab12"),
            "https://bind.example/bind?device_id=ab12");
}

TEST(BindingQrCodeTest, DataUrlHoldsA128PixelOneBitPalettePng) {
  auto url = qrCodePngDataUrl("https://www.pelira.cloud/bind?device_id=ab12");
  ASSERT_TRUE(url.has_value()) << url.error().message();
  const std::string png = pngOfDataUrl(*url);
  ASSERT_GE(png.size(), 33u) << "not a PNG data URL: " << url->substr(0, 40);
  // The length 16 is needed since the literal holds zero bytes, where a plain C string would end.
  EXPECT_EQ(png.substr(0, 16), std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16));
  // Width 128, height 128, bit depth 1, colour type 3 (palette).
  EXPECT_EQ(png.substr(16, 10), std::string("\0\0\0\x80\0\0\0\x80\x01\x03", 10));
}

TEST(BindingQrCodeTest, TextTooLongForAQrCodeFails) {
  EXPECT_FALSE(qrCodePngDataUrl(std::string(8000, 'x')).has_value());
}

}  // namespace
}  // namespace pelira
