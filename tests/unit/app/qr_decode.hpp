#pragma once
// Reads a QR code data URL back with zbarimg, a real decoder run as a child program.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host.hpp"
#include "support/error.hpp"
#include "support/temp_dir.hpp"

namespace pelira::testing {

inline constexpr std::string_view kPngDataUrlPrefix = "data:image/png;base64,";

// The PNG bytes of a "data:image/png;base64," URL; empty when it is not one. Decoded
// here, apart from the encoder under test.
inline std::string pngOfDataUrl(const std::string& url) {
  if (!url.starts_with(kPngDataUrlPrefix)) return {};
  const std::string b64 = url.substr(kPngDataUrlPrefix.size());
  if (b64.empty() || b64.size() % 4 != 0) return {};
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  std::uint32_t bits = 0;
  int count = 0;
  for (std::size_t i = 0; i < b64.size(); ++i) {
    if (b64[i] == '=') {
      // Padding only at the very end, at most two.
      if (b64.size() - i > 2 || b64.find_first_not_of('=', i) != std::string::npos) return {};
      break;
    }
    const auto value = kAlphabet.find(b64[i]);
    if (value == std::string_view::npos) return {};
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes += static_cast<char>((bits >> count) & 0xff);
    }
  }
  return bytes;
}

// The text zbarimg finds in the picture (a PNG, or another format its name says), or
// its failure.
inline Result<std::string> decodeQrPicture(const std::string& bytes, const std::string& name) {
  TempDir tmp;
  writeFile(tmp.path() / name, bytes);
  ProcessRequest request;
  request.program = "zbarimg";
  request.args = {"--raw", "-q", tmp.file(name)};
  request.out.target = OutputTarget::Capture;
  request.err.target = OutputTarget::Capture;
  auto outcome = makeHostProcessRunner()->run(request);
  if (!outcome) return std::unexpected(outcome.error());
  if (outcome->exitCode != 0) return failf("zbarimg exit {}: {}", outcome->exitCode, outcome->err);
  std::string text = outcome->out;
  if (text.ends_with('\n')) text.pop_back();
  return text;
}

inline Result<std::string> decodeQrPng(const std::string& png) {
  return decodeQrPicture(png, "qr.png");
}

}  // namespace pelira::testing
