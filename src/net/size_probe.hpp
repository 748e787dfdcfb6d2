#pragma once
// A file's size as its server states it, found without fetching the file.

#include <cstdint>
#include <string>

#include "net/download.hpp"
#include "support/error.hpp"

namespace pelira {

// Asks for url and drops the answer after its head. The Content-Length of a 2xx answer;
// fails with the request's own failure, "Get \"<url>\": HTTP status <n>", or
// "Get \"<url>\": no Content-Length".
Result<std::uint64_t> probeFileSize(const std::string& url, long timeoutSeconds,
                                    const DownloadSettings& settings);

}  // namespace pelira
