#pragma once
// Runs a guest command for real inside a throwaway guest root: a copy-on-write view of
// this machine's filesystem in private mount and network namespaces.

#include <string>

#include "support/error.hpp"

namespace vboxsim {

struct GuestSandboxOptions {
  // Per-machine directory under VBOXSIM_HOME; the sandbox keeps its upper layer,
  // work directory and records below it, so guest files survive between calls.
  std::string machineStateDir;
  std::string command;      // run as /bin/sh -c <command> inside the guest root
  long timeoutMs = 0;       // 0: no limit
  std::string nicName = "enp0s3";
  std::string nicMac = "08:00:27:4e:c1:a2";
};

struct GuestRunResult {
  int exitCode = 0;     // the guest command's own exit code (not the mapped one)
  std::string output;   // standard output and standard error, in order
};

// Why the sandbox cannot run here, or empty when it can (namespaces, overlayfs).
std::string guestSandboxUnavailableReason();

// Fails with a clear message when the sandbox cannot be set up.
pelira::Result<GuestRunResult> runInGuestSandbox(const GuestSandboxOptions& options);

}  // namespace vboxsim
