#pragma once
// Showing a web address to the user in their own browser.

#include <string>

#include "platform/process_runner.hpp"
#include "support/error.hpp"

namespace pelira {

// Opens `url` in the user's default browser and does not wait for it. Fails with the
// start error when no browser can be started.
Status openInBrowser(ProcessRunner& runner, const std::string& url);

}  // namespace pelira
