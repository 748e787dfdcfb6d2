#pragma once
// The systemd unit that starts the machine at boot and the systemctl command lines around
// it. Text only, so both builds test it; the Linux registration writes and runs these.

#include <string>
#include <string_view>
#include <vector>

#include "platform/autostart_target.hpp"
#include "support/error.hpp"

namespace pelira {

// "pelira-<vm>.service"; characters a unit name cannot hold become \xNN.
std::string systemdUnitName(std::string_view vmName);

// <root>/etc/systemd/system/<unit name>.
std::string systemdUnitPath(const AutostartTarget& target);

// The unit: after the network and the VirtualBox driver, as target.account with
// VBOX_USER_HOME set, starting the machine headless and saving its state when stopped.
// Every outside text is quoted and escaped so it stays one argument or value. Fails for
// a relative tool path, an empty machine name, a control character, or an account name
// systemd would not take.
Result<std::string> systemdUnitText(const AutostartTarget& target);

// systemctl's arguments for `verb` on the unit ("enable", "disable", "is-enabled"), with
// --root=<root> first when the target has a root of its own.
std::vector<std::string> systemctlArgs(const AutostartTarget& target, std::string_view verb);

// Whether the service manager must reload after the unit file changed: only for the real
// root, since a private tree has no manager running on it.
bool systemctlReloads(const AutostartTarget& target);

// What registering runs once the unit file is written, in order: daemon-reload (when it
// reloads) and enable.
std::vector<std::vector<std::string>> systemctlRegisterCommands(const AutostartTarget& target);

}  // namespace pelira
