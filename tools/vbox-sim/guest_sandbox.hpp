#pragma once
// Runs a guest command for real inside a throwaway guest root: a copy-on-write view of
// this machine's filesystem in private mount and network namespaces.
//
// What the guest sees:
// - every top-level directory of this machine through its own overlay; what the guest
//   writes lands in guestUpperDir(machineStateDir) (guest /etc/x is <upper>/etc/x) and
//   survives between calls; the host's own files are never modified. Files placed in the
//   upper directory before a call (e.g. <upper>/etc/sysconfig/...) show in the guest;
// - /tmp: a private directory kept in <upper>/tmp; /run: empty on each call;
// - /proc for the guest's own processes, /dev with null, zero, full, random, urandom;
// - one "physical" network card (nicName, nicMac) in /sys/class/net and in `ip link`,
//   plus lo;
// - `systemctl` and `service` stand-ins that append their arguments, joined by blanks,
//   as one line to kGuestSystemctlRecord / kGuestServiceRecord and exit 0. On the host
//   the records are guestUpperDir(machineStateDir) + kGuestSystemctlRecord.
// The command runs as root (uid 0 in the guest) with a minimal environment; when it ends,
// every process it started is killed and all mounts go away with the namespaces.
// Calls for the same machine are serialised.

#include <string>

#include "support/error.hpp"

namespace vboxsim {

// Guest paths of the stand-ins' call records (one line per call: the arguments).
inline constexpr const char* kGuestSystemctlRecord = "/var/log/vbox-sim-systemctl.log";
inline constexpr const char* kGuestServiceRecord = "/var/log/vbox-sim-service.log";

struct GuestSandboxOptions {
  // Per-machine directory under VBOXSIM_HOME; the sandbox keeps its upper layer,
  // work directory and records below it, so guest files survive between calls.
  std::string machineStateDir;
  std::string command;  // run as /bin/sh -c <command> inside the guest root
  long timeoutMs = 0;   // 0: no limit
  std::string nicName = "enp0s3";
  std::string nicMac = "08:00:27:4e:c1:a2";
};

struct GuestRunResult {
  int exitCode = 0;       // the guest command's own exit code (not the mapped one); -1 when
                          // timedOut or termSignal is set
  std::string output;     // standard output and standard error, in order
  bool timedOut = false;  // timeoutMs passed and the whole guest was killed (the tool: 20)
  int termSignal = 0;     // the command was killed by this signal (the tool: 18)
};

// Why the sandbox cannot run here, or empty when it can (namespaces, overlayfs).
// Tries it once per process and remembers the answer.
std::string guestSandboxUnavailableReason();

// Fails with a clear message when the sandbox cannot be set up.
pelira::Result<GuestRunResult> runInGuestSandbox(const GuestSandboxOptions& options);

// Host directory holding the guest's changes: <machineStateDir>/guest/upper.
std::string guestUpperDir(const std::string& machineStateDir);

}  // namespace vboxsim
