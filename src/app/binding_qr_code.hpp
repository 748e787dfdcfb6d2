#pragma once
// The QR code the owner scans to bind the node: a small PNG as a data URL.

#include <string>
#include <string_view>

#include "support/error.hpp"

namespace pelira {

inline constexpr int kQrImageSize = 128;  // pixels, both ways
inline constexpr int kQrQuietZone = 4;    // modules on each side

// "<bindBaseUrl>/bind?device_id=<nodeId escaped as a query value>".
std::string bindingLink(std::string_view bindBaseUrl, std::string_view nodeId);

// text escaped for a URL query value: unreserved characters kept, space as "+",
// every other byte as %XX.
std::string queryEscape(std::string_view text);

// text as a QR code (error correction M, quiet zone of 4 modules) drawn on a 128 x 128
// two-colour PNG, as "data:image/png;base64,...". Fails when the encoder cannot take the
// text or the image cannot be written.
Result<std::string> qrCodePngDataUrl(std::string_view text);

// The same code as lines of Unicode half blocks for a terminal, light modules drawn as
// blocks (terminals draw light on dark), quiet zone included; each line ends in "\n".
Result<std::string> qrCodeTextBlocks(std::string_view text);

}  // namespace pelira
