#include "pipeline/host_step_context.hpp"

#include "platform/host.hpp"

namespace pelira {

HostStepContext::HostStepContext(Logger* processLog, std::unique_ptr<NetworkAdapterSource> adapters)
    : runner_(makeHostProcessRunner()),
      system_(makeHostSystemInfo()),
      adapters_(adapters ? std::move(adapters) : makeHostNetworkAdapterSource()),
      signatures_(makeHostSignatureVerifier()),
      environment_(makeHostEnvironmentVariables()),
      context_{
          .runner = *runner_,
          .clock = clock_,
          .system = *system_,
          .adapters = *adapters_,
          .signatures = *signatures_,
          .environment = *environment_,
          // Downloads honour the proxy variables of this process's environment.
          .download = {.extraCaFile = {},
                       .proxyVariables =
                           [environment = environment_.get()](const std::string& name) {
                             return environment->lookup(name);
                           }},
          .processLog = processLog,
      } {}

}  // namespace pelira
