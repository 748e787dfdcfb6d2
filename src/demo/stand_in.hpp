#pragma once
// The VBoxManage stand-in the demo drives, where the platform keeps it. On Linux it is
// vbox-sim itself; the Windows build runs under Wine and reaches the Linux vbox-sim
// through vbox-bridge and its server.

#include <memory>
#include <string>

#include "platform/environment_variables.hpp"
#include "platform/network_adapters.hpp"
#include "support/error.hpp"

namespace pelira {

struct StandInPaths {
  std::string vboxManage;  // what the installer runs as VBoxManage
  std::string ova;         // the appliance the demo serves as the machine image
};

// The stand-in built beside the program (programPath), unless PELIRA_DEMO_VBOXSIM /
// PELIRA_DEMO_OVA name others. Fails naming what is missing.
Result<StandInPaths> locateStandIn(EnvironmentVariables& env, const std::string& programPath);

// Whatever must run for the stand-in to answer; it stops when this is destroyed.
class StandInService {
 public:
  virtual ~StandInService() = default;
  // Where the installer should list network adapters instead of the host's usual
  // source; null: the usual one.
  virtual std::unique_ptr<NetworkAdapterSource> adapters() { return nullptr; }
};

// Starts it, keeping its files under workDir. Call before the stand-in's first use.
Result<std::unique_ptr<StandInService>> startStandInService(EnvironmentVariables& env,
                                                            const std::string& workDir);

// The variable's value, or fallback when it is unset or empty.
inline std::string envOr(EnvironmentVariables& env, const std::string& name, std::string fallback) {
  auto v = env.lookup(name);
  return v && !v->empty() ? *v : std::move(fallback);
}

// Where per-user state lives when PELIRA_DEMO_DIR names no demo folder.
std::string userStateHome(EnvironmentVariables& env);

}  // namespace pelira
