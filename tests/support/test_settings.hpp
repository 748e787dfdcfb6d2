#pragma once
// Built-in settings pointed at a test's own folder (the start-at-boot registration's host
// tree too) and a VirtualBox that is never run.

#include <string>

#include "pipeline/settings.hpp"
#include "platform/host_path.hpp"

namespace pelira::testing {

inline Settings testSettings(const std::string& defaultDir) {
  Settings s = builtInSettings();
  s.DefaultAppPath = defaultDir;
  s.VBoxManagePath = "/opt/vbox/VBoxManage";
  s.VmName = "zrvm1";
  s.BindBaseURL = "https://bind.example";
  s.AutostartRoot = hostpath::join(defaultDir, "host-root");
  return s;
}

}  // namespace pelira::testing
