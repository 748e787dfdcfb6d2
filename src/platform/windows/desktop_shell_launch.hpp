#pragma once
// Starting a program the way the desktop itself would: through the shell that runs the
// desktop (explorer), so it runs as the signed-in user without this process's elevation.

#include <string>

#include "support/error.hpp"

namespace pelira {

// Whether this process runs with an elevated (administrator) token that the desktop's
// shell does not have. Never under Wine, which has no such split: every program there
// runs with the same rights.
bool runningElevated();

// Opens `file` (a program or an address) with `parameters` through the desktop's shell.
// Fails when there is no desktop shell to ask (none running, as under Wine, or another
// user's) or it refuses.
Status launchThroughDesktopShell(const std::wstring& file, const std::wstring& parameters);

}  // namespace pelira
