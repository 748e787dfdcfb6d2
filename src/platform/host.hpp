#pragma once
// The real host's implementations of the platform interfaces.

#include <memory>

#include "platform/environment_variables.hpp"
#include "platform/network_adapters.hpp"
#include "platform/process_runner.hpp"
#include "platform/signature_verifier.hpp"
#include "platform/system_info.hpp"

namespace pelira {

// Starts real child programs on this host.
std::unique_ptr<ProcessRunner> makeHostProcessRunner();
// Reports this host's processors, memory, disk space and rights.
std::unique_ptr<SystemInfo> makeHostSystemInfo();
// Lists this host's network adapters.
std::unique_ptr<NetworkAdapterSource> makeHostNetworkAdapterSource();
// makeHostSignatureVerifier() and makeHostEnvironmentVariables() are declared with their
// interfaces, included above.

}  // namespace pelira
