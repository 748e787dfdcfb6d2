#include "app/progress_event.hpp"

#include <string>

namespace pelira {

DownloadProgressSink progressEventsTo(std::shared_ptr<ShellContext> ctx) {
  if (!ctx) return {};
  return [ctx = std::move(ctx)](const DownloadProgressReport& report) {
    ctx->emitEvent(std::string(kPipelineProgressEvent), downloadProgressJson(report));
  };
}

}  // namespace pelira
