#pragma once
// The demo's image files served at a set pace, so that a download takes long enough to
// be watched: each file of a folder under its own address, nothing else.

#include <cstdint>
#include <string>

#include "support/error.hpp"

namespace httplib {
class Server;
}

namespace pelira {

// Serves every regular file directly in folder at urlPrefix + "/" + its name, at most
// bytesPerSecond on each connection. Fails when the folder cannot be listed.
Status serveFilesThrottled(httplib::Server& server, const std::string& folder,
                           const std::string& urlPrefix, std::uint64_t bytesPerSecond);

}  // namespace pelira
