#pragma once
// Install step that gives the guest its node identity and runs the guest set-up script
// once. The identity lives on the host so a reinstalled machine keeps the same node.

#include <functional>
#include <string>

#include "pipeline/options.hpp"
#include "pipeline/step_context.hpp"
#include "support/error.hpp"

namespace pelira {

// Makes a new node identifier.
using NodeIdSource = std::function<Result<std::string>()>;

// Reads or creates the node identifier in options.InitWorkDir/node_id; unless the guest
// says it is set up already, sends the set-up script into the guest and runs it, retrying
// every 10 s while the guest is not ready, for at most options.GuestCommandTimeout (300 s
// when not above zero). Writes InitWorkDir/.init_done on success and returns the
// identifier; fails with the first error.
Result<InitVmResult> InitializeVm(const InitVmOptions& options, StepContext& ctx);

// InitializeVm with new identifiers taken from `newNodeId`.
Result<InitVmResult> initializeVmWith(const InitVmOptions& options, StepContext& ctx,
                                      const NodeIdSource& newNodeId);

}  // namespace pelira
