#include "app/app_runtime.hpp"

#include "app/app_methods.hpp"

namespace pelira {

AppRuntime::AppRuntime(Settings settings, std::unique_ptr<NetworkAdapterSource> adapters)
    : settings_(std::move(settings)),
      processLog_(Logger::create("info")),
      host_(processLog_.get(), std::move(adapters)),
      pipeline_(host_.context(), settings_),
      app_(AppHost{
          .pipeline = pipeline_,
          .runner = host_.context().runner,
          .adapters = host_.context().adapters,
          .clock = host_.context().clock,
          .settings = settings_,
      }),
      methods_(makeMethodTable(app_)) {}

void AppRuntime::startup(std::shared_ptr<ShellContext> ctx) {
  app_.setContext(std::move(ctx));
}

}  // namespace pelira
