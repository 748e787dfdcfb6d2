#include "pipeline/host_step_context.hpp"

#include "platform/host.hpp"

namespace pelira {

HostStepContext::HostStepContext(Logger* processLog)
    : runner_(makeHostProcessRunner()),
      system_(makeHostSystemInfo()),
      adapters_(makeHostNetworkAdapterSource()),
      signatures_(makeHostSignatureVerifier()),
      environment_(makeHostEnvironmentVariables()),
      context_{
          .runner = *runner_,
          .clock = clock_,
          .system = *system_,
          .adapters = *adapters_,
          .signatures = *signatures_,
          .environment = *environment_,
          .download = {},
          .processLog = processLog,
      } {}

}  // namespace pelira
