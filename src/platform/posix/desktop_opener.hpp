#pragma once
// The desktop's own opener, which hands a file or an address to the application the user
// chose for it.

#include <string>

#include "platform/process_runner.hpp"
#include "support/error.hpp"

namespace pelira {

// Starts xdg-open on `target`, detached; the start error when it cannot be started. When
// this program runs as root for a desktop user (see desktopUser), xdg-open and what it
// opens run as that user; otherwise through `runner`.
Status launchDesktopOpener(ProcessRunner& runner, const std::string& target);

}  // namespace pelira
