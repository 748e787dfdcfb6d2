#pragma once
// What the status says of the machine's start at boot. A registration that failed leaves
// its reason in the working directory, since the host alone cannot tell "never set up"
// from "could not be set up".

#include <string>

#include "platform/autostart_target.hpp"
#include "platform/process_runner.hpp"
#include "support/error.hpp"

namespace pelira {

// "on" when the host has it registered and enabled; otherwise "error: <reason>" when the
// last registration from workDir failed or the host cannot be asked, else "off".
std::string autostartStatus(const AutostartTarget& target, ProcessRunner& runner,
                            const std::string& workDir);

// Keeps `reason` as the last registration's failure in workDir.
Status recordAutostartFailure(const std::string& workDir, const std::string& reason);

// Forgets the last failure; a missing note is no error.
Status clearAutostartFailure(const std::string& workDir);

}  // namespace pelira
