#pragma once
// The pipeline's built-in settings, kept in one place, and their overrides from the
// environment. An empty or unset variable means the built-in value.

#include <string>
#include <string_view>

#include "pipeline/options.hpp"
#include "platform/environment_variables.hpp"

namespace pelira {

struct Settings {
  std::string DefaultAppPath;  // working directory when the request names none
  std::string VBoxManagePath;
  std::string VmName;
  std::string VBoxInstallerName;
  std::string VBoxUrl;
  std::string VBoxMD5;
  std::string VcRedistURL;
  std::string ImageBaseURL;
  std::string ManifestName;
  std::string ImageName;
  std::string VmUser;
  std::string VmPassword;  // a secret: never logged, shown or put on a command line
  Seconds GuestReadyTimeout{0};
  Seconds DownloadTimeout{0};      // 0: each step's own default
  Seconds GuestCommandTimeout{0};  // 0: the step's own default
  std::string BindBaseURL;         // origin of the binding site the QR code links to
  bool RequireAdmin = true;        // off only for the demo, which stays in its own directory
  // Prefixed to every host path the start-at-boot registration writes; "" is the real
  // root. Tests and the demo point it at a private tree.
  std::string AutostartRoot;
  friend bool operator==(const Settings&, const Settings&) = default;
};

namespace settings_defaults {
// Placeholder for the service's file host; operators set the real URLs.
inline constexpr std::string_view kDownloadHost = "https://dl.pelira.cloud";
inline constexpr std::string_view kVBoxPath = "/tool/VirtualBox-7.0.18-162988-Win.exe";
inline constexpr std::string_view kImagePath = "/iso/zrvm1-v1.1.1-25122611";
// Matches no real file, so an unconfigured installer download fails its MD5 check.
inline constexpr std::string_view kVBoxMD5 = "00000000000000000000000000000000";
inline constexpr std::string_view kVcRedistURL = "https://aka.ms/vs/17/release/vc_redist.x64.exe";
inline constexpr std::string_view kBindBaseURL = "https://www.pelira.cloud";
inline constexpr std::string_view kVmPassword = "KVTundrak1867";
}  // namespace settings_defaults

// Environment variables that override settings.
namespace settings_env {
inline constexpr std::string_view kDefaultAppPath = "PELIRA_DEFAULT_APP_PATH";
inline constexpr std::string_view kVBoxManage = "PELIRA_VBOXMANAGE";
inline constexpr std::string_view kVBoxUrl = "PELIRA_VBOX_URL";
inline constexpr std::string_view kVBoxMD5 = "PELIRA_VBOX_MD5";
inline constexpr std::string_view kVcRedistURL = "PELIRA_VCREDIST_URL";
inline constexpr std::string_view kImageBaseURL = "PELIRA_IMAGE_BASE_URL";
inline constexpr std::string_view kBindBaseURL = "PELIRA_BIND_BASE_URL";
inline constexpr std::string_view kVmPassword = "PELIRA_VM_PASSWORD";
inline constexpr std::string_view kRequireAdmin = "PELIRA_REQUIRE_ADMIN";
inline constexpr std::string_view kAutostartRoot = "PELIRA_AUTOSTART_ROOT";
}  // namespace settings_env

// The working directory a request without one gets on this platform.
std::string builtInDefaultAppPath();

// The built-in values alone, no environment consulted.
Settings builtInSettings();

// Built-in values with every set, non-empty PELIRA_* variable applied.
// PELIRA_REQUIRE_ADMIN is off for "0", "false", "no" or "off" (any case), else on.
Settings loadSettings(EnvironmentVariables& environment);

}  // namespace pelira
