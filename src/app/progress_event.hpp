#pragma once
// Download progress as the page receives it: the "pipeline-progress" event, whose payload
// is the report's JSON text, the same in every shell.

#include <memory>
#include <string_view>

#include "app/shell_context.hpp"
#include "pipeline/download_progress.hpp"

namespace pelira {

inline constexpr std::string_view kPipelineProgressEvent = "pipeline-progress";

// A sink that sends each report to the page through ctx; ctx may be null (nowhere).
DownloadProgressSink progressEventsTo(std::shared_ptr<ShellContext> ctx);

}  // namespace pelira
