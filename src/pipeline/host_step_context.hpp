#pragma once
// The real host's facilities, owned in one place, as the context the steps run in.

#include <memory>

#include "log/logger.hpp"
#include "pipeline/step_context.hpp"
#include "platform/clock.hpp"
#include "platform/environment_variables.hpp"
#include "platform/network_adapters.hpp"
#include "platform/process_runner.hpp"
#include "platform/signature_verifier.hpp"
#include "platform/system_info.hpp"

namespace pelira {

class HostStepContext {
 public:
  // processLog receives failures outside a run's log (may be null); adapters replaces
  // the host's network adapter source when given.
  explicit HostStepContext(Logger* processLog = nullptr,
                           std::unique_ptr<NetworkAdapterSource> adapters = nullptr);
  HostStepContext(const HostStepContext&) = delete;
  HostStepContext& operator=(const HostStepContext&) = delete;

  StepContext& context() { return context_; }

 private:
  std::unique_ptr<ProcessRunner> runner_;
  SystemClock clock_;
  std::unique_ptr<SystemInfo> system_;
  std::unique_ptr<NetworkAdapterSource> adapters_;
  std::unique_ptr<SignatureVerifier> signatures_;
  std::unique_ptr<EnvironmentVariables> environment_;
  StepContext context_;
};

}  // namespace pelira
