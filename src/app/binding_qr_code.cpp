#include "app/binding_qr_code.hpp"

#include <cerrno>
#include <cstdint>
#include <memory>
#include <vector>

#include <openssl/evp.h>
#include <png.h>
#include <qrencode.h>

#include <fmt/format.h>

#include "support/text.hpp"

namespace pelira {
namespace {

constexpr std::uint8_t kWhite = 0;  // colour map indices
constexpr std::uint8_t kBlack = 1;

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

std::string base64(const std::vector<std::uint8_t>& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

struct QrCodeFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

// One colour-map index per pixel: each pixel takes the module under its position.
std::vector<std::uint8_t> drawModules(const QRcode& code) {
  const int modules = code.width + 2 * kQrQuietZone;
  std::vector<std::uint8_t> pixels(kQrImageSize * kQrImageSize, kWhite);
  for (int y = 0; y < kQrImageSize; ++y) {
    const int my = y * modules / kQrImageSize - kQrQuietZone;
    if (my < 0 || my >= code.width) continue;
    for (int x = 0; x < kQrImageSize; ++x) {
      const int mx = x * modules / kQrImageSize - kQrQuietZone;
      if (mx < 0 || mx >= code.width) continue;
      // Bit 0 of each module byte is its colour (1: dark).
      if (code.data[my * code.width + mx] & 1) pixels[y * kQrImageSize + x] = kBlack;
    }
  }
  return pixels;
}

Result<std::vector<std::uint8_t>> encodePng(const std::vector<std::uint8_t>& pixels) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = kQrImageSize;
  image.height = kQrImageSize;
  image.format = PNG_FORMAT_RGB_COLORMAP;
  // Two colour-map entries make libpng write a one-bit palette image.
  image.colormap_entries = 2;
  const std::uint8_t colourMap[] = {255, 255, 255, 0, 0, 0};
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, colourMap)) {
    const std::string message = image.message;
    png_image_free(&image);
    return failf("png: {}", message);
  }
  std::vector<std::uint8_t> png(size);
  if (!png_image_write_to_memory(&image, png.data(), &size, 0, pixels.data(), 0, colourMap)) {
    const std::string message = image.message;
    png_image_free(&image);
    return failf("png: {}", message);
  }
  png.resize(size);
  return png;
}

}  // namespace

std::string queryEscape(std::string_view text) {
  std::string out;
  for (const unsigned char c : text) {
    if (isUnreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string bindingLink(std::string_view bindBaseUrl, std::string_view nodeId) {
  return fmt::format("{}/bind?device_id={}", bindBaseUrl, queryEscape(nodeId));
}

Result<std::string> qrCodePngDataUrl(std::string_view text) {
  const std::string content(text);
  // The encoder reads up to a NUL; a URL has none.
  if (content.find('\0') != std::string::npos) return fail("qr encode: text holds a NUL byte");
  // The smallest version that fits, with digit and letter runs packed densely, so the
  // modules come out as large as 128 pixels allow.
  std::unique_ptr<QRcode, QrCodeFree> code(
      QRcode_encodeString(content.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
  if (!code) return failf("qr encode: {}", systemErrorText(errno));
  auto png = encodePng(drawModules(*code));
  if (!png) return std::unexpected(png.error());
  return "data:image/png;base64," + base64(*png);
}

}  // namespace pelira
