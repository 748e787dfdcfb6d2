#include "platform/posix/desktop_opener.hpp"

namespace pelira {

Status launchDesktopOpener(ProcessRunner& runner, const std::string& target) {
  return runner.launchDetached("xdg-open", {target});
}

}  // namespace pelira
