#pragma once
// The install and uninstall drivers as the UI service calls them, so the service can be
// tried without running a pipeline.

#include <memory>
#include <string>

#include "log/logger.hpp"
#include "pipeline/settings.hpp"
#include "pipeline/step_context.hpp"
#include "support/error.hpp"

namespace pelira {

class PipelineRunner {
 public:
  virtual ~PipelineRunner() = default;
  // The whole installation; the first step error, unchanged.
  virtual Status install(std::shared_ptr<Logger> logger, const std::string& uid,
                         const std::string& appPath, const std::string& vmDiskPath,
                         const std::string& vmDiskSizeGB, bool preFormatDataDisk) = 0;
  // The whole uninstallation of appPath; the first step error, unchanged.
  virtual Status uninstall(const std::string& appPath, std::shared_ptr<Logger> logger) = 0;
};

// The real drivers with their real steps on the given host facilities.
class DriverPipelineRunner final : public PipelineRunner {
 public:
  DriverPipelineRunner(StepContext& context, Settings settings);
  Status install(std::shared_ptr<Logger> logger, const std::string& uid, const std::string& appPath,
                 const std::string& vmDiskPath, const std::string& vmDiskSizeGB,
                 bool preFormatDataDisk) override;
  Status uninstall(const std::string& appPath, std::shared_ptr<Logger> logger) override;

 private:
  StepContext& context_;
  Settings settings_;
};

}  // namespace pelira
