#pragma once
// The machine's settings file (<name>.vbox): VirtualBox's XML, rewritten after each change.

#include <string>

#include "state_model.hpp"
#include "support/error.hpp"

namespace vboxsim {

// The XML text of the machine's settings.
std::string renderSettingsXml(const SimState& state, const Machine& machine);

// Writes the settings file when the machine folder exists; a vanished folder is left
// vanished, as VirtualBox does not recreate it behind the user's back.
pelira::Status saveSettingsFile(const SimState& state, const Machine& machine);

}  // namespace vboxsim
