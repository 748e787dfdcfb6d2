#include "app/app_runtime.hpp"

#include "app/app_methods.hpp"
#include "app/progress_event.hpp"

#include <ctime>

#include "app/diagnostics_bundle.hpp"
#include "platform/host_path.hpp"

namespace pelira {

AppRuntime::AppRuntime(Settings settings, std::unique_ptr<NetworkAdapterSource> adapters,
                       std::unique_ptr<HostFacts> facts, std::shared_ptr<ByteSink> processLogOutput)
    : settings_(std::move(settings)),
      processLog_(Logger::create("info", {}, 0, 0, std::move(processLogOutput))),
      host_(processLog_.get(), std::move(adapters)),
      facts_(facts ? std::move(facts) : makeHostFacts()),
      imageHost_(host_.context().clock),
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
                                   .download = ctx.download,
                                   .imageHost = imageHost_};
                return runPreflight({.appPath = request.AppPath,
                                     .vmDiskPath = request.VmDiskPath,
                                     .vmDiskSizeGB = request.VmDiskSizeGB,
                                     .preFormat = request.PreFormatDataDisk},
                                    host, settings_);
              },
      }),
      methods_(makeMethodTable(app_)) {
  host_.context().imageHost = &imageHost_;
  methods_.add("ExportDiagnostics", [this](const nlohmann::json& args) -> Result<nlohmann::json> {
    if (args.size() != 1 || !args[0].is_string()) {
      return fail("ExportDiagnostics takes 1 argument(s), a folder");
    }
    auto written = exportDiagnosticsTo(args[0].get<std::string>());
    if (!written) return std::unexpected(written.error());
    return nlohmann::json(*written);
  });
}

Status AppRuntime::exportDiagnostics(const std::string& workDir, const std::string& zipPath) {
  if (!workDir.empty()) (void)app_.HasInstallConfig(workDir);
  // The form as the record gives it: the findings are those an install would meet now.
  const PipelineRequest saved = app_.GetSavedParams();
  nlohmann::json findings = nlohmann::json::array();
  for (const PreflightFinding& f : app_.Preflight(saved)) {
    findings.push_back({{"level", f.level}, {"code", f.code}, {"message", f.message}});
  }
  return writeDiagnosticsBundle(DiagnosticsSources{.host = host_.context(),
                                                   .settings = settings_,
                                                   .workDir = saved.AppPath,
                                                   .findings = std::move(findings),
                                                   .secrets = shellCredentials()},
                                zipPath);
}

Result<std::string> AppRuntime::exportDiagnosticsTo(const std::string& folder) {
  if (folder.empty()) return fail("export diagnostics: no folder given");
  const std::string path = hostpath::join(folder, diagnosticsFileName(std::time(nullptr)));
  if (auto written = exportDiagnostics("", path); !written) return std::unexpected(written.error());
  return path;
}

std::vector<std::string> AppRuntime::shellCredentials() {
  auto ctx = app_.context();
  return ctx ? ctx->credentials() : std::vector<std::string>{};
}

void AppRuntime::startup(std::shared_ptr<ShellContext> ctx) {
  host_.context().progress = progressEventsTo(ctx);
  app_.setContext(std::move(ctx));
}

}  // namespace pelira
