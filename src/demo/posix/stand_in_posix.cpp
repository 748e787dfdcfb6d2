#include "demo/stand_in.hpp"

#include "pipeline/step_helpers.hpp"
#include "platform/host_path.hpp"

namespace pelira {
Result<StandInPaths> locateStandIn(EnvironmentVariables& env, const std::string& programPath) {
  // Built into the same tree as the program: <build>/src/pelira-console and
  // <build>/tools/vbox-sim/.
  std::string toolsDir =
      hostpath::join(hostpath::dir(hostpath::dir(programPath)), "tools/vbox-sim");
  StandInPaths paths;
  paths.vboxManage = envOr(env, "PELIRA_DEMO_VBOXSIM", hostpath::join(toolsDir, "vbox-sim"));
  paths.ova = envOr(env, "PELIRA_DEMO_OVA", hostpath::join(toolsDir, "zrvm1-test.ova"));
  if (!fileExists(paths.vboxManage)) {
    return failf("the demo needs vbox-sim at {} (build it, or set PELIRA_DEMO_VBOXSIM)",
                 paths.vboxManage);
  }
  return paths;
}

// vbox-sim is an ordinary program: nothing runs beside it.
Result<std::unique_ptr<StandInService>> startStandInService(EnvironmentVariables&,
                                                            const std::string&) {
  return std::make_unique<StandInService>();
}

std::string userStateHome(EnvironmentVariables& env) {
  std::string stateHome = envOr(env, "XDG_STATE_HOME", "");
  if (!stateHome.empty()) return stateHome;
  std::string home = envOr(env, "HOME", "");
  return home.empty() ? "/tmp" : hostpath::join(home, ".local/state");
}

}  // namespace pelira
