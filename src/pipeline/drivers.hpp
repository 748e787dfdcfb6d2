#pragma once
// The install and uninstall drivers: the rights check, one settings record per step,
// the steps in their fixed order, the first error returned unchanged and nothing undone.

#include <memory>
#include <string>

#include "log/logger.hpp"
#include "pipeline/pipeline_steps.hpp"
#include "pipeline/settings.hpp"
#include "pipeline/step_context.hpp"
#include "platform/system_info.hpp"
#include "support/error.hpp"

namespace pelira {

// What the drivers run on: the host's facilities and the steps they call.
struct PipelineHost {
  StepContext& context;
  PipelineSteps steps = realPipelineSteps();
};

// Installs (or resumes an install) from the request's texts. The data disk is "Fixed"
// when preFormatDataDisk is set, else "RawDisk". Rights are checked first unless
// settings.RequireAdmin is off.
Status Install(std::shared_ptr<Logger> logger, const std::string& uid, const std::string& appPath,
               const std::string& vmDiskPath, const std::string& vmDiskSizeGB,
               bool preFormatDataDisk, PipelineHost& host, const Settings& settings);

// Stops and deletes the machine the record in appPath describes, then removes the host
// marker and the record; the node identifier stays. Without a logger, lines go to
// standard output. Rights are checked first unless settings.RequireAdmin is off.
Status Uninstall(const std::string& appPath, std::shared_ptr<Logger> logger, PipelineHost& host,
                 const Settings& settings);

// Whether this process runs with administrator rights (root on POSIX).
Result<bool> currentProcessElevated(SystemInfo& system);

// None when elevated; "检查管理员权限失败: ..." when that cannot be told, else
// "当前操作需要管理员权限，请使用“以管理员身份运行”重新启动程序".
Status ensureAdmin(SystemInfo& system);

// Deletes <appPath>/initvm/.init_done (not node_id); nothing for an empty appPath or a
// missing file; "remove init success marker: ..." on failure.
Status removeInstallMarkers(const std::string& appPath, Logger* logger);

// Deletes <appPath>/config.json; nothing for an empty appPath or a missing file;
// "remove install config: ..." on failure.
Status removePrepareConfig(const std::string& appPath, Logger* logger);

}  // namespace pelira
