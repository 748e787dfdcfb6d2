#include "demo/stand_in.hpp"

#include <chrono>
#include <filesystem>
#include <thread>

#include "pipeline/step_helpers.hpp"
#include "platform/host.hpp"
#include "platform/host_path.hpp"
#include "platform/ip_helper_adapters.hpp"
#include "platform/process_self.hpp"
#include "platform/wine_paths.hpp"
#include "support/unicode.hpp"

namespace pelira {
namespace {

// How long the bridge server may take to write its rendezvous file.
constexpr std::chrono::seconds kServerStartLimit{20};

// The Linux build's tools folder (vbox-sim and the bridge server), as a Linux path.
std::string linuxToolsDir(EnvironmentVariables& env) {
  return envOr(env, "PELIRA_DEMO_LINUX_TOOLS", PELIRA_LINUX_TOOLS_DIR);
}

class BridgeServer final : public StandInService {
 public:
  explicit BridgeServer(std::string rendezvous) : rendezvous_(std::move(rendezvous)) {}
  // The server ends by itself once its rendezvous file is gone.
  ~BridgeServer() override {
    std::error_code ec;
    std::filesystem::remove(fsPath(rendezvous_), ec);
  }
  // Wine's WMI cannot answer the installer's adapter query; its IP Helper API lists the
  // Linux host's interfaces, the ones vbox-sim bridges to.
  std::unique_ptr<NetworkAdapterSource> adapters() override { return makeIpHelperAdapterSource(); }

 private:
  std::string rendezvous_;
};

}  // namespace

Result<StandInPaths> locateStandIn(EnvironmentVariables& env, const std::string& programPath) {
  // <build-windows>\src\pelira-console.exe and <build-windows>\tools\vbox-bridge\.
  const std::string buildDir = hostpath::dir(hostpath::dir(programPath));
  StandInPaths paths;
  paths.vboxManage = envOr(env, "PELIRA_DEMO_VBOXSIM",
                           hostpath::join(buildDir, R"(tools\vbox-bridge\vbox-bridge.exe)"));
  if (!fileExists(paths.vboxManage)) {
    return failf("the demo needs vbox-bridge at {} (build it, or set PELIRA_DEMO_VBOXSIM)",
                 paths.vboxManage);
  }
  paths.ova = envOr(env, "PELIRA_DEMO_OVA", "");
  if (paths.ova.empty()) {
    auto ova = windowsPathUnderWine(linuxToolsDir(env) + "/vbox-sim/zrvm1-test.ova");
    if (!ova) return wrap("the demo runs under Wine only", ova.error());
    paths.ova = *ova;
  }
  return paths;
}

Result<std::unique_ptr<StandInService>> startStandInService(EnvironmentVariables& env,
                                                            const std::string& workDir) {
  const std::string tools = linuxToolsDir(env);
  auto server = windowsPathUnderWine(tools + "/vbox-bridge/vbox-bridge-server");
  if (!server) return wrap("the demo runs under Wine only", server.error());
  if (!fileExists(*server)) {
    return failf(
        "the demo needs the Linux build's vbox-bridge-server at {} (build the default "
        "preset, or set PELIRA_DEMO_LINUX_TOOLS)",
        *server);
  }
  const std::string rendezvous = hostpath::join(workDir, "vbox-bridge.port");
  auto rendezvousOnLinux = unixPathUnderWine(rendezvous);
  if (!rendezvousOnLinux) return wrap("vbox-bridge", rendezvousOnLinux.error());
  std::error_code ec;
  std::filesystem::remove(fsPath(rendezvous), ec);

  auto runner = makeHostProcessRunner();
  if (auto started =
          runner->launchDetached(*server, {tools + "/vbox-sim/vbox-sim", *rendezvousOnLinux});
      !started) {
    return wrap("start vbox-bridge-server", started.error());
  }
  auto service = std::make_unique<BridgeServer>(rendezvous);
  const auto deadline = std::chrono::steady_clock::now() + kServerStartLimit;
  while (readFileIfExists(rendezvous).empty()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return failf("vbox-bridge-server wrote no {} within {} s", rendezvous,
                   kServerStartLimit.count());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (auto s = setEnvironmentVariable("PELIRA_VBOX_BRIDGE", rendezvous); !s) {
    return wrap("vbox-bridge", s.error());
  }
  return service;
}

std::string userStateHome(EnvironmentVariables& env) {
  std::string local = envOr(env, "LOCALAPPDATA", "");
  return local.empty() ? envOr(env, "TEMP", R"(C:\Windows\Temp)") : local;
}

}  // namespace pelira
