#include "platform/posix/desktop_opener.hpp"

#include "platform/desktop_user.hpp"

namespace pelira {

Status launchDesktopOpener(ProcessRunner& runner, const std::string& target) {
  return launchForDesktopUser(runner, "xdg-open", {target});
}

}  // namespace pelira
