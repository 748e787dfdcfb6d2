#pragma once
// How a browser is sent to the page without the access token on its command line, where
// any local user could read it from the process list: the browser is given a small file
// that only its user can read, and that file forwards it to the address with a one-time
// code (never the token).

#include <optional>
#include <string>

#include "platform/desktop_user.hpp"
#include "platform/secret_file.hpp"
#include "support/error.hpp"

namespace pelira {

// HTML that sends the browser on to url at once.
std::string launchPageHtml(const std::string& url);

// "file:///..." for an absolute path of this host ("/tmp/a b.html" or "C:\Temp\a.html"),
// with every byte outside the unreserved set percent-encoded.
std::string fileUrlOf(const std::string& path);

// The forwarding file for url, owner-only, and readable by `reader` when given (the user
// whose browser opens it; see SecretFile::createFor); removed when the result is destroyed.
Result<SecretFile> writeLaunchPage(const std::string& url,
                                   const std::optional<DesktopUser>& reader = std::nullopt);

}  // namespace pelira
