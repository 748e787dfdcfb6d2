#include <windows.h>

#include "platform/desktop_user.hpp"
#include "platform/windows/command_line.hpp"
#include "platform/windows/desktop_shell_launch.hpp"
#include "platform/windows/wide_text.hpp"

namespace pelira {

// An elevated program runs under the user's own account; what it must not pass on is the
// elevation, which the desktop's shell leaves behind.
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

Status launchForDesktopUser(ProcessRunner& runner, const std::string& program,
                            const std::vector<std::string>& args) {
  // What the user asked for comes to the front: Windows lets a started program take the
  // foreground only when the one that started it passes its right on.
  ::AllowSetForegroundWindow(ASFW_ANY);
  if (runningElevated()) {
    std::string parameters;
    for (const auto& arg : args) {
      if (!parameters.empty()) parameters += ' ';
      parameters += quoteWindowsArgument(arg);
    }
    if (launchThroughDesktopShell(toWide(program), toWide(parameters))) return {};
    // No desktop shell to ask (none running, or under Wine): started as before.
  }
  return runner.launchDetached(program, args);
}

}  // namespace pelira
