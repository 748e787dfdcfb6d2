#pragma once
// The UI service on the real host, as both shells and the program's entry start it:
// settings from the environment, the real drivers, and the method table for the page.

#include <memory>

#include "app/app.hpp"
#include "app/method_table.hpp"
#include "app/pipeline_runner.hpp"
#include "app/shell_context.hpp"
#include "log/logger.hpp"
#include "pipeline/host_step_context.hpp"
#include "pipeline/image_host_answers.hpp"
#include "pipeline/settings.hpp"
#include "platform/host_facts.hpp"

namespace pelira {

class AppRuntime {
 public:
  // Downloads honour the proxy variables of this process's environment. adapters
  // replaces the host's network adapter source when given (the demo's).
  // facts replaces the host's facts for the pre-flight check when given (the demo's).
  // processLogOutput receives failures outside a run's log (standard output when not given).
  explicit AppRuntime(Settings settings, std::unique_ptr<NetworkAdapterSource> adapters = nullptr,
                      std::unique_ptr<HostFacts> facts = nullptr,
                      std::shared_ptr<ByteSink> processLogOutput = nullptr);
  AppRuntime(const AppRuntime&) = delete;
  AppRuntime& operator=(const AppRuntime&) = delete;

  // The shell's start-up hook: call once the shell can emit events and show dialogs,
  // before the page loads. The context must stay usable while the runtime lives.
  void startup(std::shared_ptr<ShellContext> ctx);
  // The page's methods; safe to call from several threads at once.
  const MethodTable& methods() const { return methods_; }
  App& app() { return app_; }
  // Writes the diagnostics bundle of the working directory (the service's current one
  // when empty) to zipPath.
  Status exportDiagnostics(const std::string& workDir, const std::string& zipPath);
  // The same into folder under a dated name; the file's path.
  Result<std::string> exportDiagnosticsTo(const std::string& folder);
  const Settings& settings() const { return settings_; }

 private:
  std::vector<std::string> shellCredentials();

  Settings settings_;
  std::shared_ptr<Logger> processLog_;  // failures outside a run's log, to standard output
  HostStepContext host_;
  std::unique_ptr<HostFacts> facts_;
  ImageHostAnswers imageHost_;
  DriverPipelineRunner pipeline_;
  App app_;
  MethodTable methods_;
};

}  // namespace pelira
