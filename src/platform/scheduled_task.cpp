#include "platform/scheduled_task.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "support/markup_escape.hpp"
#include "support/windows_argument.hpp"
#include "support/windows_path.hpp"

namespace pelira {
namespace {

bool unfitForTask(std::string_view text) {
  return std::ranges::any_of(
      text, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '%'; });
}

bool isSid(std::string_view account) {
  if (!account.starts_with("S-1-") || account.size() == 4 || account.back() == '-') return false;
  return std::ranges::all_of(account.substr(4),
                             [](char c) { return (c >= '0' && c <= '9') || c == '-'; });
}

bool isAbsoluteWindowsPath(std::string_view path) {
  const std::string volume = windowspath::volumeName(path);
  return !volume.empty() && path.size() > volume.size() &&
         windowspath::isSeparator(path[volume.size()]);
}

}  // namespace

std::string scheduledTaskName(std::string_view vmName) {
  std::string name = "Pelira-";
  for (char c : vmName) {
    const bool unfit = std::string_view("\\/:*?\"<>|%").find(c) != std::string_view::npos ||
                       static_cast<unsigned char>(c) < 0x20;
    name += unfit ? '_' : c;
  }
  return name;
}

Result<TaskAction> scheduledTaskAction(const AutostartTarget& target) {
  if (target.vmName.empty()) return fail("vm name is required");
  if (!isAbsoluteWindowsPath(target.vboxManagePath)) {
    return failf("vbox manage path must be absolute: {}", target.vboxManagePath);
  }
  if (unfitForTask(target.vmName) || unfitForTask(target.vboxManagePath) ||
      unfitForTask(target.vboxUserHome)) {
    return fail("control character or '%' in the vm name, the tool path or the VirtualBox folder");
  }
  const std::string start =
      fmt::format("startvm {} --type headless", quoteWindowsArgumentAlways(target.vmName));
  if (target.vboxUserHome.empty()) return TaskAction{target.vboxManagePath, start};
  // Inside the interpreter's quotes & | < > ^ ( ) are plain text; a quote would end them.
  const std::string all = target.vmName + target.vboxManagePath + target.vboxUserHome;
  if (all.find('"') != std::string::npos) {
    return fail("'\"' in the vm name, the tool path or the VirtualBox folder");
  }
  // /d: no AutoRun commands; /v:off: '!' is plain; /s /c "...": the outer quotes go and
  // the rest runs as written.
  return TaskAction{R"(%SystemRoot%\System32\cmd.exe)",
                    fmt::format(R"(/d /v:off /s /c "set "VBOX_USER_HOME={}" && "{}" {}")",
                                target.vboxUserHome, target.vboxManagePath, start)};
}

Result<std::string> scheduledTaskXml(const AutostartTarget& target) {
  auto action = scheduledTaskAction(target);
  if (!action) return std::unexpected(action.error());
  if (!isSid(target.account))
    return failf("account is not a security identifier: {}", target.account);
  return fmt::format(
      R"(<?xml version="1.0" encoding="UTF-16"?>
<Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">
  <RegistrationInfo>
    <Description>Starts the Pelira node machine when the computer starts.</Description>
  </RegistrationInfo>
  <Triggers>
    <BootTrigger>
      <Enabled>true</Enabled>
      <Repetition>
        <Interval>PT2M</Interval>
        <Duration>PT20M</Duration>
        <StopAtDurationEnd>false</StopAtDurationEnd>
      </Repetition>
      <Delay>PT30S</Delay>
    </BootTrigger>
  </Triggers>
  <Principals>
    <Principal id="Author">
      <UserId>{}</UserId>
      <LogonType>S4U</LogonType>
      <RunLevel>HighestAvailable</RunLevel>
    </Principal>
  </Principals>
  <Settings>
    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>
    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>
    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>
    <StartWhenAvailable>true</StartWhenAvailable>
    <ExecutionTimeLimit>PT10M</ExecutionTimeLimit>
    <RestartOnFailure>
      <Interval>PT1M</Interval>
      <Count>3</Count>
    </RestartOnFailure>
    <Enabled>true</Enabled>
  </Settings>
  <Actions Context="Author">
    <Exec>
      <Command>{}</Command>
      <Arguments>{}</Arguments>
    </Exec>
  </Actions>
</Task>
)",
      escapeMarkup(target.account), escapeMarkup(action->command), escapeMarkup(action->arguments));
}

std::string scheduledTaskFile(const AutostartTarget& target, const std::string& windowsDir) {
  const std::string windows =
      target.root.empty() ? windowsDir : windowspath::join(target.root, "Windows");
  return windowspath::join(windows, "System32", "Tasks", scheduledTaskName(target.vmName));
}

std::string scheduledTaskXmlPath(const AutostartTarget& target) {
  return windowspath::join(target.workDir, scheduledTaskName(target.vmName) + ".xml");
}

std::vector<std::string> schtasksCreateArgs(const AutostartTarget& target) {
  return {"/Create", "/XML", scheduledTaskXmlPath(target), "/TN", scheduledTaskName(target.vmName),
          "/F"};
}

std::vector<std::string> schtasksDeleteArgs(const AutostartTarget& target) {
  return {"/Delete", "/TN", scheduledTaskName(target.vmName), "/F"};
}

std::vector<std::string> schtasksQueryArgs(const AutostartTarget& target) {
  return {"/Query", "/TN", scheduledTaskName(target.vmName)};
}

}  // namespace pelira
