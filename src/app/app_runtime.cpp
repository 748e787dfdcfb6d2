#include "app/app_runtime.hpp"

#include "app/app_methods.hpp"

#include <ctime>

#include "app/diagnostics_bundle.hpp"
#include "platform/host_path.hpp"

namespace pelira {

AppRuntime::AppRuntime(Settings settings, std::unique_ptr<NetworkAdapterSource> adapters,
                       std::shared_ptr<ByteSink> processLogOutput)
    : settings_(std::move(settings)),
      processLog_(Logger::create("info", {}, 0, 0, std::move(processLogOutput))),
      host_(processLog_.get(), std::move(adapters)),
      pipeline_(host_.context(), settings_),
      app_(AppHost{
          .pipeline = pipeline_,
          .runner = host_.context().runner,
          .adapters = host_.context().adapters,
          .clock = host_.context().clock,
          .settings = settings_,
      }),
      methods_(makeMethodTable(app_)) {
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
  const std::string dir = workDir.empty() ? app_.GetSavedParams().AppPath : workDir;
  return writeDiagnosticsBundle(DiagnosticsSources{.host = host_.context(),
                                                   .settings = settings_,
                                                   .workDir = dir,
                                                   .findings = nlohmann::json::array(),
                                                   .secrets = {}},
                                zipPath);
}

Result<std::string> AppRuntime::exportDiagnosticsTo(const std::string& folder) {
  if (folder.empty()) return fail("export diagnostics: no folder given");
  const std::string path = hostpath::join(folder, diagnosticsFileName(std::time(nullptr)));
  if (auto written = exportDiagnostics("", path); !written) return std::unexpected(written.error());
  return path;
}

void AppRuntime::startup(std::shared_ptr<ShellContext> ctx) {
  app_.setContext(std::move(ctx));
}

}  // namespace pelira
