#pragma once
// Built-in settings pointed at a test's own folder and a VirtualBox that is never run.

#include <string>

#include "pipeline/settings.hpp"

namespace pelira::testing {

inline Settings testSettings(const std::string& defaultDir) {
  Settings s = builtInSettings();
  s.DefaultAppPath = defaultDir;
  s.VBoxManagePath = "/opt/vbox/VBoxManage";
  s.VmName = "zrvm1";
  s.BindBaseURL = "https://bind.example";
  return s;
}

}  // namespace pelira::testing
