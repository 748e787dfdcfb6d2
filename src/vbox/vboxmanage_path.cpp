#include "vbox/vboxmanage_path.hpp"

#include "platform/host_defaults.hpp"

namespace pelira {

std::string builtInVBoxManagePath() {
  return hostVBoxManagePath();
}

std::string defaultVBoxManagePath(EnvironmentVariables& env) {
  auto value = env.lookup("PELIRA_VBOXMANAGE");
  if (value && !value->empty()) return *value;
  return builtInVBoxManagePath();
}

}  // namespace pelira
