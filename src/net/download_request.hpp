#pragma once
// The HTTP request every download of a URL makes: its time limit, its proxy as the
// settings choose, the extra CA bundle; and how a body past its cap fails.

#include <string>

#include "net/download.hpp"
#include "platform/http_get.hpp"
#include "support/error.hpp"

namespace pelira {

HttpGetRequest downloadRequest(const std::string& url, long timeoutSeconds,
                               const DownloadSettings& settings);

// The failure of a body that went past settings.maxBytes.
Error bodyPastCap(const std::string& url, const DownloadSettings& settings);

}  // namespace pelira
