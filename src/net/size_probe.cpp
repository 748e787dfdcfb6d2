#include "net/size_probe.hpp"

#include <optional>

#include "net/download_request.hpp"
#include "platform/http_get.hpp"

namespace pelira {

Result<std::uint64_t> probeFileSize(const std::string& url, long timeoutSeconds,
                                    const DownloadSettings& settings) {
  std::optional<HttpResponseHead> seen;
  auto onHead = [&](const HttpResponseHead& head) {
    seen = head;
    return false;  // the body is not wanted
  };
  auto got = httpGet(
      downloadRequest(url, timeoutSeconds, settings), [](std::span<const char>) { return false; },
      onHead);
  if (!seen) {
    if (!got) return std::unexpected(got.error());
    return failf("Get \"{}\": no answer", url);
  }
  if (seen->status < 200 || seen->status > 299) {
    return failf("Get \"{}\": unexpected HTTP status {}", url, seen->status);
  }
  if (!seen->contentLength) return failf("Get \"{}\": no Content-Length", url);
  return *seen->contentLength;
}

}  // namespace pelira
