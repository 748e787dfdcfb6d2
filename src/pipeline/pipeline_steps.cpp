#include "pipeline/pipeline_steps.hpp"

#include "pipeline/steps/1_prepare.hpp"
#include "pipeline/steps/2_virtualbox.hpp"
#include "pipeline/steps/3_vm_image.hpp"
#include "pipeline/steps/4_vm_import.hpp"
#include "pipeline/steps/5_network.hpp"
#include "pipeline/steps/6_power.hpp"
#include "pipeline/steps/7_init_vm.hpp"
#include "pipeline/steps/8_autostart.hpp"
#include "pipeline/steps/9_vm_removal.hpp"

namespace pelira {

PipelineSteps realPipelineSteps() {
  PipelineSteps steps;
  steps.Prepare = Prepare;
  steps.EnsureVirtualBoxInstalled = EnsureVirtualBoxInstalled;
  steps.EnsureVmImageReady = EnsureVmImageReady;
  steps.EnsureVmImported = EnsureVmImported;
  steps.ConfigureVmNetwork = ConfigureVmNetwork;
  steps.EnsureVmStarted = EnsureVmStarted;
  steps.InitializeVm = InitializeVm;
  steps.EnsureVmAutostart = EnsureVmAutostart;
  steps.ReadExistingConfig = ReadTrustedConfig;
  steps.RemoveVmAutostart = RemoveVmAutostart;
  steps.EnsureVmStopped = EnsureVmStopped;
  steps.EnsureVmDeleted = EnsureVmDeleted;
  return steps;
}

}  // namespace pelira
