#include "pipeline/installer_exit.hpp"

namespace pelira {

InstallerExit classifyInstallerExit(int exitCode) {
  switch (exitCode) {
    case 0:
      return InstallerExit::Installed;
    case 3010:  // ERROR_SUCCESS_REBOOT_REQUIRED
    case 1641:  // ERROR_SUCCESS_REBOOT_INITIATED
      return InstallerExit::RestartAdvised;
    case 1638:  // ERROR_PRODUCT_VERSION
      return InstallerExit::NewerPresent;
    default:
      return InstallerExit::Failed;
  }
}

}  // namespace pelira
