#pragma once
// The HTTP request every download of a URL makes: its time limit, its proxy as the
// settings choose, the extra CA bundle.

#include <string>

#include "net/download.hpp"
#include "platform/http_get.hpp"

namespace pelira {

HttpGetRequest downloadRequest(const std::string& url, long timeoutSeconds,
                               const DownloadSettings& settings);

}  // namespace pelira
