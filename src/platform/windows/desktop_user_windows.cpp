#include "platform/desktop_user.hpp"

namespace pelira {

// An elevated program runs under the user's own account; what it must not pass on is the
// elevation, which open_in_browser_windows leaves behind through the desktop shell.
std::optional<DesktopUser> desktopUser(EnvironmentVariables&) {
  return std::nullopt;
}

Status handFileTo(const std::string& path, const DesktopUser&) {
  return failf("give {} to another user: not done on Windows", path);
}

Status launchDetachedAs(const DesktopUser&, const std::string& program,
                        const std::vector<std::string>&) {
  return failf("start {} as another user: not done on Windows", program);
}

}  // namespace pelira
