#include "pipeline/settings.hpp"
#include "support/text.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>

#include "platform/host_defaults.hpp"
#include "vbox/vboxmanage_path.hpp"

namespace pelira {
namespace {

void override(EnvironmentVariables& environment, std::string_view name, std::string& target) {
  auto value = environment.lookup(std::string(name));
  if (value && !value->empty()) target = *value;
}

bool switchedOff(std::string_view value) {
  constexpr std::array<std::string_view, 4> kOff = {"0", "false", "no", "off"};
  return std::ranges::any_of(kOff,
                             [&](std::string_view off) { return equalsIgnoringCase(value, off); });
}

}  // namespace

std::string builtInDefaultAppPath() {
  return hostDefaultAppPath();
}

Settings builtInSettings() {
  using namespace settings_defaults;
  Settings s;
  s.DefaultAppPath = builtInDefaultAppPath();
  s.VBoxManagePath = builtInVBoxManagePath();
  s.VmName = "zrvm1";
  s.VBoxInstallerName = "virtualbox.exe";
  s.VBoxUrl = std::string(kDownloadHost) + std::string(kVBoxPath);
  s.VBoxMD5 = kVBoxMD5;
  s.VcRedistURL = kVcRedistURL;
  s.ImageBaseURL = std::string(kDownloadHost) + std::string(kImagePath);
  s.ManifestName = "zrvm1.ova.md5";
  s.ImageName = "zrvm1.ova";
  s.VmUser = "root";
  s.VmPassword = kVmPassword;
  s.GuestReadyTimeout = std::chrono::seconds(600);
  s.DownloadTimeout = Seconds::zero();
  s.GuestCommandTimeout = Seconds::zero();
  s.BindBaseURL = kBindBaseURL;
  s.RequireAdmin = true;
  return s;
}

Settings loadSettings(EnvironmentVariables& environment) {
  Settings s = builtInSettings();
  override(environment, settings_env::kDefaultAppPath, s.DefaultAppPath);
  s.VBoxManagePath = defaultVBoxManagePath(environment);
  override(environment, settings_env::kVBoxUrl, s.VBoxUrl);
  override(environment, settings_env::kVBoxMD5, s.VBoxMD5);
  override(environment, settings_env::kVcRedistURL, s.VcRedistURL);
  override(environment, settings_env::kImageBaseURL, s.ImageBaseURL);
  override(environment, settings_env::kBindBaseURL, s.BindBaseURL);
  override(environment, settings_env::kVmPassword, s.VmPassword);
  override(environment, settings_env::kAutostartRoot, s.AutostartRoot);
  std::string requireAdmin;
  override(environment, settings_env::kRequireAdmin, requireAdmin);
  if (!requireAdmin.empty()) s.RequireAdmin = !switchedOff(requireAdmin);
  return s;
}

}  // namespace pelira
