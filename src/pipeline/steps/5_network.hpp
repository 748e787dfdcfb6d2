#pragma once
// Install step that attaches the machine's first network card to the host's network:
// bridged to a wired adapter, NAT behind a wireless one. A running machine is left as it
// is; a machine VirtualBox keeps locked is given up on without failing the install.

#include <string>

#include "pipeline/options.hpp"
#include "pipeline/step_context.hpp"
#include "platform/network_adapters.hpp"
#include "platform/process_runner.hpp"
#include "support/error.hpp"

namespace pelira {

// Configures network card 1 of options.VmName; the result names the adapter and mode
// chosen ("unknown" and no adapter when the machine was running).
Result<NetworkResult> ConfigureVmNetwork(const VmNetworkOptions& options, StepContext& ctx);

// The adapter to attach to: the first wired one, else the first wireless one, else the
// fallback's answer. Fails with the query's error when the query failed, else with
// "no suitable network adapter found".
Result<std::string> GetNic(NetworkAdapterSource& adapters);

// Whether `showvminfo --machinereadable` reports VMState="running" (paused or starting
// count as not running); fails with "showvminfo failed: <output>".
Result<bool> vmIsRunning(ProcessRunner& runner, const std::string& vboxManagePath,
                         const std::string& vm);

}  // namespace pelira
