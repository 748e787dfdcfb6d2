#include "pipeline/preflight/image_size.hpp"

#include <span>

#include "net/download_request.hpp"
#include "net/size_probe.hpp"
#include "pipeline/image_manifest.hpp"
#include "pipeline/image_parts.hpp"
#include "pipeline/steps/3_vm_image.hpp"
#include "platform/http_get.hpp"

namespace pelira {

namespace {

// The manifest into memory: nothing is written before the install starts.
Result<ImageManifest> fetchManifest(const std::string& url, long timeoutSeconds,
                                    DownloadSettings settings) {
  settings.maxBytes = kMaxManifestBytes;
  std::string text;
  bool overCap = false;
  auto status =
      httpGet(downloadRequest(url, timeoutSeconds, settings), [&](std::span<const char> piece) {
        if (text.size() + piece.size() > settings.maxBytes) {
          overCap = true;
          return false;
        }
        text.append(piece.data(), piece.size());
        return true;
      });
  if (overCap) return std::unexpected(bodyPastCap(url, settings));
  if (!status) return std::unexpected(status.error());
  if (*status < 200 || *status > 299)
    return failf("Get \"{}\": unexpected HTTP status {}", url, *status);
  return parseManifestText(text);
}

}  // namespace

Result<std::uint64_t> imageBytesNeeded(const std::string& baseURL, const std::string& manifestName,
                                       long timeoutSeconds, const DownloadSettings& settings) {
  auto manifest = fetchManifest(imageFileURL(baseURL, manifestName), timeoutSeconds, settings);
  if (!manifest) return std::unexpected(manifest.error());
  if (manifest->Parts.empty()) {
    return probeFileSize(imageFileURL(baseURL, manifest->Main.Name), timeoutSeconds, settings);
  }
  std::uint64_t parts = 0;
  for (const auto& part : manifest->Parts) {
    auto size = probeFileSize(imageFileURL(baseURL, part.Name), timeoutSeconds, settings);
    if (!size) return std::unexpected(size.error());
    parts += *size;
  }
  return parts * 2;
}

}  // namespace pelira
