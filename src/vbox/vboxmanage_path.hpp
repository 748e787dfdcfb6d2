#pragma once
// Where VirtualBox's command-line tool lives on this host.

#include <string>

#include "platform/environment_variables.hpp"

namespace pelira {

// The tool's built-in path on this platform (before any override).
std::string builtInVBoxManagePath();

// PELIRA_VBOXMANAGE when set and not empty, else builtInVBoxManagePath().
std::string defaultVBoxManagePath(EnvironmentVariables& env);

}  // namespace pelira
