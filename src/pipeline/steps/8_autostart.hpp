#pragma once
// Install step that has the machine start headless whenever the computer starts, through
// the host's own scheduler and as the account that registered the machine; and its undoing
// for the uninstall. The machine already runs when it comes: a registration that fails is
// reported, never a reason to fail the install.

#include "pipeline/options.hpp"
#include "pipeline/step_context.hpp"
#include "support/error.hpp"

namespace pelira {

// Registers options.VmName for the start at boot (again when run again: the same
// registration, not a second one) and forgets an earlier failure. On failure logs
// "warning: autostart setup failed: <why>", keeps <why> in options.WorkDir for the
// status, and returns the failure, which the install does not stop for.
Status EnsureVmAutostart(const AutostartOptions& options, StepContext& ctx);

// Takes the registration away and forgets an earlier failure; nothing registered is
// success. Fails with "remove autostart failed: ...".
Status RemoveVmAutostart(const AutostartOptions& options, StepContext& ctx);

}  // namespace pelira
