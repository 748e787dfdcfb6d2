#pragma once
// The steps the drivers call, as one table: the real steps in the program, recording
// stand-ins in the drivers' tests.

#include <functional>
#include <string>

#include "pipeline/options.hpp"
#include "pipeline/step_context.hpp"
#include "support/error.hpp"

namespace pelira {

struct PipelineSteps {
  // Install, in the order the install runs them.
  std::function<Result<PrepareResult>(const PrepareOptions&, StepContext&)> Prepare;
  std::function<Status(const VirtualBoxOptions&, StepContext&)> EnsureVirtualBoxInstalled;
  std::function<Result<VmImageResult>(const VmImageOptions&, StepContext&)> EnsureVmImageReady;
  std::function<Status(const VmImportOptions&, StepContext&)> EnsureVmImported;
  std::function<Result<NetworkResult>(const VmNetworkOptions&, StepContext&)> ConfigureVmNetwork;
  std::function<Result<StartVmResult>(const VmPowerOptions&, StepContext&)> EnsureVmStarted;
  std::function<Result<InitVmResult>(const InitVmOptions&, StepContext&)> InitializeVm;
  std::function<Status(const AutostartOptions&, StepContext&)> EnsureVmAutostart;
  // Uninstall. The record is read only when it can be trusted (ReadTrustedConfig).
  std::function<Result<PrepareResult>(const std::string&)> ReadExistingConfig;
  std::function<Status(const AutostartOptions&, StepContext&)> RemoveVmAutostart;
  std::function<Status(const VmPowerOptions&, StepContext&)> EnsureVmStopped;
  std::function<Status(const VmRemovalOptions&, StepContext&)> EnsureVmDeleted;
};

// The program's real steps.
PipelineSteps realPipelineSteps();

}  // namespace pelira
