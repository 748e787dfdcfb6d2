#pragma once
// Running shell commands inside the guest through VBoxManage's guest control.

#include <cstdint>
#include <string>

#include "vbox/vboxmanage.hpp"

namespace pelira {

struct GuestLogin {
  std::string User;
  std::string Password;
};

// Runs `guestcontrol <vm> run --username <user> --passwordfile <file> --exe /bin/sh
// --timeout <timeoutMs> -- -c <command>` with `output` routed as asked. The password
// travels in an owner-only temporary file that is removed when the call ends, whatever
// happens; it never appears among the arguments. If that file cannot be made, nothing
// runs and the result fails with "create secret file: <reason>".
VBoxResult guestRun(const VBoxManage& tool, const std::string& vm, const GuestLogin& login,
                    std::int64_t timeoutMs, const std::string& command, const Output& output);

}  // namespace pelira
