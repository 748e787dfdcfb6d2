#pragma once
// Power control of the machine: the install starts it headless and waits until the guest
// runs commands; the uninstall presses its power button. The machine's state as
// VirtualBox reports it decides everything, so both steps can be run again.

#include "pipeline/options.hpp"
#include "pipeline/step_context.hpp"
#include "support/error.hpp"

namespace pelira {

// Starts options.VmName headless unless it is running, paused or starting already (then
// AlreadyRunning is true and nothing is awaited), and waits until the guest can run
// commands, at most options.GuestReadyTimeout (600 s when not above zero) plus one
// attempt. Fails with the first error; see the messages in the implementation.
Result<StartVmResult> EnsureVmStarted(const VmPowerOptions& options, StepContext& ctx);

// Sends the ACPI power-button event to a running machine and returns without waiting for
// the guest to shut down. A machine that is not running, or not registered, is success;
// so is a paused or starting one whose button VirtualBox refuses (a warning is logged:
// the removal step powers it off).
Status EnsureVmStopped(const VmPowerOptions& options, StepContext& ctx);

}  // namespace pelira
