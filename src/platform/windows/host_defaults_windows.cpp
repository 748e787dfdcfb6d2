#include "platform/host_defaults.hpp"

namespace pelira {

std::string hostDefaultAppPath() {
  return R"(C:\ProgramData\PeliraCloud)";
}

std::string hostVBoxManagePath() {
  return R"(C:\Program Files\Oracle\VirtualBox\VBoxManage.exe)";
}

std::string_view hostOsName() {
  return "windows";
}

}  // namespace pelira
