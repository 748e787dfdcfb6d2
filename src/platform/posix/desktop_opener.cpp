#include "platform/posix/desktop_opener.hpp"

#include "platform/desktop_user.hpp"
#include "platform/environment_variables.hpp"

namespace pelira {

Status launchDesktopOpener(ProcessRunner& runner, const std::string& target) {
  auto environment = makeHostEnvironmentVariables();
  if (auto user = desktopUser(*environment)) return launchDetachedAs(*user, "xdg-open", {target});
  return runner.launchDetached("xdg-open", {target});
}

}  // namespace pelira
