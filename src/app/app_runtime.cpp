#include "app/app_runtime.hpp"

#include "app/app_methods.hpp"
#include "app/progress_event.hpp"

namespace pelira {

AppRuntime::AppRuntime(Settings settings, std::unique_ptr<NetworkAdapterSource> adapters,
                       std::unique_ptr<HostFacts> facts)
    : settings_(std::move(settings)),
      processLog_(Logger::create("info")),
      host_(processLog_.get(), std::move(adapters)),
      facts_(facts ? std::move(facts) : makeHostFacts()),
      pipeline_(host_.context(), settings_),
      app_(AppHost{
          .pipeline = pipeline_,
          .runner = host_.context().runner,
          .adapters = host_.context().adapters,
          .clock = host_.context().clock,
          .settings = settings_,
          .preflight =
              [this](const PipelineRequest& request) {
                StepContext& ctx = host_.context();
                PreflightHost host{.system = ctx.system,
                                   .facts = *facts_,
                                   .runner = ctx.runner,
                                   .download = ctx.download};
                return runPreflight({.appPath = request.AppPath,
                                     .vmDiskPath = request.VmDiskPath,
                                     .vmDiskSizeGB = request.VmDiskSizeGB},
                                    host, settings_);
              },
      }),
      methods_(makeMethodTable(app_)) {}

void AppRuntime::startup(std::shared_ptr<ShellContext> ctx) {
  host_.context().progress = progressEventsTo(ctx);
  app_.setContext(std::move(ctx));
}

}  // namespace pelira
