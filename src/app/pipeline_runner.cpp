#include "app/pipeline_runner.hpp"

#include "pipeline/drivers.hpp"

namespace pelira {

DriverPipelineRunner::DriverPipelineRunner(StepContext& context, Settings settings)
    : context_(context), settings_(std::move(settings)) {}

Status DriverPipelineRunner::install(std::shared_ptr<Logger> logger, const std::string& uid,
                                     const std::string& appPath, const std::string& vmDiskPath,
                                     const std::string& vmDiskSizeGB, bool preFormatDataDisk) {
  PipelineHost host{.context = context_};
  return Install(std::move(logger), uid, appPath, vmDiskPath, vmDiskSizeGB, preFormatDataDisk, host,
                 settings_);
}

Status DriverPipelineRunner::uninstall(const std::string& appPath, std::shared_ptr<Logger> logger) {
  PipelineHost host{.context = context_};
  return Uninstall(appPath, std::move(logger), host, settings_);
}

}  // namespace pelira
