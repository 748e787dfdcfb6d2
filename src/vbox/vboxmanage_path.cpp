#include "vbox/vboxmanage_path.hpp"

namespace pelira {

std::string builtInVBoxManagePath() {
#ifdef _WIN32
  return R"(C:\Program Files\Oracle\VirtualBox\VBoxManage.exe)";
#else
  return "/usr/bin/VBoxManage";
#endif
}

std::string defaultVBoxManagePath(EnvironmentVariables& env) {
  auto value = env.lookup("PELIRA_VBOXMANAGE");
  if (value && !value->empty()) return *value;
  return builtInVBoxManagePath();
}

std::string defaultVBoxManagePath() {
  auto env = makeHostEnvironmentVariables();
  return defaultVBoxManagePath(*env);
}

}  // namespace pelira
