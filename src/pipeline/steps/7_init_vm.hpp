#pragma once
// Install step that gives the guest its node identity and runs the guest set-up script
// once. The identity lives on the host so a reinstalled machine keeps the same node.

#include "pipeline/options.hpp"
#include "pipeline/step_context.hpp"
#include "support/error.hpp"

namespace pelira {

// Reads or creates the node identifier under options.InitWorkDir, and unless the host
// marker or the guest's own marker says the guest is set up already, sends the set-up
// script into the guest and runs it, retrying while the guest is not ready for at most
// options.GuestCommandTimeout. Returns the identifier; fails with the first error.
Result<InitVmResult> InitializeVm(const InitVmOptions& options, StepContext& ctx);

}  // namespace pelira
