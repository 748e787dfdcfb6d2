#pragma once
// A file's size as its server states it, found without fetching the file.

#include <cstdint>
#include <optional>
#include <string>

#include "net/download.hpp"
#include "support/error.hpp"

namespace pelira {

// Asks for url with HEAD, so no body is sent. The Content-Length of a 2xx answer, none
// when the server does not state one (a chunked answer); fails with the request's own
// failure or "Get \"<url>\": unexpected HTTP status <n>".
Result<std::optional<std::uint64_t>> probeFileSize(const std::string& url, long timeoutSeconds,
                                                   const DownloadSettings& settings);

}  // namespace pelira
