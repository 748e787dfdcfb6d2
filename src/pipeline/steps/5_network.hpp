#pragma once
// Install step that attaches the machine's first network card to the host's network:
// bridged to a wired adapter, NAT behind a wireless one. A running machine is left as it
// is; a machine VirtualBox keeps locked is given up on without failing the install.

#include "pipeline/options.hpp"
#include "pipeline/step_context.hpp"
#include "support/error.hpp"

namespace pelira {

// Configures network card 1 of options.VmName; the result names the adapter and mode
// chosen ("unknown" and no adapter when the machine was running).
Result<NetworkResult> ConfigureVmNetwork(const VmNetworkOptions& options, StepContext& ctx);

}  // namespace pelira
