#pragma once
// How many bytes the machine image takes in the working folder, found without
// downloading it: the manifest, then each part's size as the image host states it.

#include <cstdint>
#include <string>

#include "net/download.hpp"
#include "support/error.hpp"

namespace pelira {

// The bytes the image step needs at its peak: the parts and the image joined from them
// side by side, or the whole image when the manifest lists no parts. Fails with the
// manifest's or a part's error; the timeout applies to each request.
Result<std::uint64_t> imageBytesNeeded(const std::string& baseURL, const std::string& manifestName,
                                       long timeoutSeconds, const DownloadSettings& settings);

}  // namespace pelira
