#pragma once
// Starting the node's machine whenever the computer starts, through the host's own
// scheduler: a systemd unit on Linux, a Task Scheduler task on Windows. Commands run
// through the given runner; files are written below target.root. With a root of its own,
// Linux runs systemctl on that tree (--root); Windows, whose scheduler knows no other
// tree, keeps the task definition there and runs no command.

#include "platform/autostart_target.hpp"
#include "platform/environment_variables.hpp"
#include "platform/process_runner.hpp"
#include "support/error.hpp"

namespace pelira {

struct AutostartAccount {
  std::string name;          // as AutostartTarget::account wants it
  std::string vboxUserHome;  // VBOX_USER_HOME when set, else the account's default
};

// The account this process runs as: the one whose VirtualBox registry the installer
// fills.
Result<AutostartAccount> currentAutostartAccount(EnvironmentVariables& environment);

// Registers (or refreshes) the start at boot and enables it; running it again changes
// nothing. Fails with the first file or command error.
Status registerAutostart(const AutostartTarget& target, ProcessRunner& runner);

// Disables and removes the registration; nothing registered is success.
Status unregisterAutostart(const AutostartTarget& target, ProcessRunner& runner);

// Whether the registration exists and is enabled. Runs no command while nothing is
// registered.
Result<bool> autostartEnabled(const AutostartTarget& target, ProcessRunner& runner);

}  // namespace pelira
