/*
 * Sends a HEAD request built from the same settings as a download and returns the length its
 * answer states.
 */
#include "net/size_probe.hpp"

#include "net/download_request.hpp"
#include "platform/http_get.hpp"

namespace pelira {

Result<std::optional<std::uint64_t>> probeFileSize(const std::string& url, long timeoutSeconds,
                                                   const DownloadSettings& settings) {
  std::optional<HttpResponseHead> seen;
  HttpGetRequest request = downloadRequest(url, timeoutSeconds, settings);
  request.headOnly = true;
  auto got = httpGet(
      request, [](std::span<const char>) { return false; },
      [&](const HttpResponseHead& head) {
        // Copied out because the status is judged only after the request ends.
        seen = head;
        return true;
      });
  if (!got) return std::unexpected(got.error());
  if (!seen) return failf("Get \"{}\": no answer", url);
  if (seen->status < 200 || seen->status > 299) {
    return failf("Get \"{}\": unexpected HTTP status {}", url, seen->status);
  }
  // May be empty, which is a success: the server answered without stating a length.
  return seen->contentLength;
}

}  // namespace pelira
