#include "app/binding_qr_code.hpp"

#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <vector>

#include <qrencode.h>

#include <fmt/format.h>

#include "app/png_encoder.hpp"
#include "support/base64.hpp"
#include "support/text.hpp"

namespace pelira {
namespace {

constexpr std::uint8_t kWhite = 0;  // palette indices
constexpr std::uint8_t kBlack = 1;
constexpr std::array<Rgb, 2> kPalette = {Rgb{255, 255, 255}, Rgb{0, 0, 0}};

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

struct QrCodeFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

// One palette index per pixel: each pixel takes the module under its position.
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

namespace {

Result<std::unique_ptr<QRcode, QrCodeFree>> encodeQr(std::string_view text) {
  const std::string content(text);
  // The encoder reads up to a NUL; a URL has none.
  if (content.find('\0') != std::string::npos) return fail("qr encode: text holds a NUL byte");
  // The smallest version that fits, with digit and letter runs packed densely, so the
  // modules come out as large as the picture allows.
  std::unique_ptr<QRcode, QrCodeFree> code(
      QRcode_encodeString(content.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
  if (!code) return failf("qr encode: {}", systemErrorText(errno));
  return code;
}

}  // namespace

Result<std::string> qrCodeTextBlocks(std::string_view text) {
  auto code = encodeQr(text);
  if (!code) return std::unexpected(code.error());
  const int width = (*code)->width;
  const int modules = width + 2 * kQrQuietZone;
  auto light = [&](int x, int y) {
    x -= kQrQuietZone;
    y -= kQrQuietZone;
    if (x < 0 || y < 0 || x >= width || y >= width) return true;
    return ((*code)->data[y * width + x] & 1) == 0;
  };
  // Terminals draw characters light on dark: a block is a light module, and each line
  // holds two rows of modules (upper and lower half).
  std::string out;
  for (int y = 0; y < modules; y += 2) {
    for (int x = 0; x < modules; ++x) {
      const bool top = light(x, y);
      const bool bottom = y + 1 < modules ? light(x, y + 1) : false;
      out += top && bottom ? "\u2588" : top ? "\u2580" : bottom ? "\u2584" : " ";
    }
    out += '\n';
  }
  return out;
}

Result<std::string> qrCodePngDataUrl(std::string_view text) {
  auto encoded = encodeQr(text);
  if (!encoded) return std::unexpected(encoded.error());
  const QRcode& code = **encoded;
  auto png = encodeTwoColourPng(kQrImageSize, kQrImageSize, drawModules(code), kPalette);
  if (!png) return std::unexpected(png.error());
  return "data:image/png;base64," + base64Encode(std::as_bytes(std::span(*png)));
}

}  // namespace pelira
