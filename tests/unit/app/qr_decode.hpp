#pragma once
// Reads a QR code data URL back with zbarimg, a real decoder run as a child program.

#include <cstdint>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "platform/host.hpp"
#include "support/error.hpp"
#include "support/temp_dir.hpp"

namespace pelira::testing {

inline constexpr std::string_view kPngDataUrlPrefix = "data:image/png;base64,";

// The PNG bytes of a "data:image/png;base64," URL; empty when it is not one.
inline std::string pngOfDataUrl(const std::string& url) {
  if (!url.starts_with(kPngDataUrlPrefix)) return {};
  const std::string b64 = url.substr(kPngDataUrlPrefix.size());
  if (b64.empty() || b64.size() % 4 != 0) return {};
  std::string bytes(b64.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                reinterpret_cast<const unsigned char*>(b64.data()),
                                static_cast<int>(b64.size()));
  if (n < 0) return {};
  std::size_t padding = 0;
  while (padding < 2 && b64[b64.size() - 1 - padding] == '=') ++padding;
  bytes.resize(static_cast<std::size_t>(n) - padding);
  return bytes;
}

// The text zbarimg finds in the PNG, or its failure.
inline Result<std::string> decodeQrPng(const std::string& png) {
  TempDir tmp;
  writeFile(tmp.path() / "qr.png", png);
  ProcessRequest request;
  request.program = "zbarimg";
  request.args = {"--raw", "-q", tmp.file("qr.png")};
  request.out.target = OutputTarget::Capture;
  request.err.target = OutputTarget::Capture;
  auto outcome = makeHostProcessRunner()->run(request);
  if (!outcome) return std::unexpected(outcome.error());
  if (outcome->exitCode != 0) return failf("zbarimg exit {}: {}", outcome->exitCode, outcome->err);
  std::string text = outcome->out;
  if (text.ends_with('\n')) text.pop_back();
  return text;
}

}  // namespace pelira::testing
