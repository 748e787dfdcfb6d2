// The encoder against a full decoder, ImageMagick, run as a child program.

#include "app/png_encoder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host.hpp"
#include "support/temp_dir.hpp"

namespace pelira {
namespace {

using testing::TempDir;

constexpr std::array<Rgb, 2> kWhiteBlack = {Rgb{255, 255, 255}, Rgb{0, 0, 0}};

// The pixels as ImageMagick decodes them, one grey byte per pixel.
Result<std::string> greyPixelsOf(const std::vector<std::uint8_t>& png) {
  TempDir tmp;
  testing::writeFile(tmp.path() / "p.png", std::string(png.begin(), png.end()));
  ProcessRequest request;
  request.program = "convert";
  request.args = {tmp.file("p.png"), "-depth", "8", "gray:-"};
  request.out.target = OutputTarget::Capture;
  request.err.target = OutputTarget::Capture;
  request.encoding = OutputEncoding::Raw;  // bytes, not text
  auto outcome = makeHostProcessRunner()->run(request);
  if (!outcome) return std::unexpected(outcome.error());
  if (outcome->exitCode != 0) return failf("convert exit {}: {}", outcome->exitCode, outcome->err);
  return outcome->out;
}

TEST(PngEncoder, ImageMagickReadsBackEveryPixel) {
  // Widths around a byte of packed pixels: short rows, padded rows, a full byte and more.
  for (const int width : {1, 7, 8, 9, 21}) {
    SCOPED_TRACE(width);
    const int height = 5;
    std::vector<std::uint8_t> pixels;
    std::string expected;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const bool dark = (x * 7 + y * 3) % 5 < 2;
        pixels.push_back(dark ? 1 : 0);
        expected += dark ? '\x00' : '\xff';
      }
    }
    auto png = encodeTwoColourPng(width, height, pixels, kWhiteBlack);
    ASSERT_TRUE(png) << png.error().message();
    auto decoded = greyPixelsOf(*png);
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_EQ(*decoded, expected);
  }
}

}  // namespace
}  // namespace pelira
