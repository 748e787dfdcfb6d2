#pragma once
// The Task Scheduler task that starts the machine at boot and the schtasks command lines
// around it. Text only, so both builds test it; the Windows registration writes and runs
// these.

#include <string>
#include <string_view>
#include <vector>

#include "platform/autostart_target.hpp"
#include "support/error.hpp"

namespace pelira {

// "Pelira-<vm>"; characters a task name cannot hold become '_'.
std::string scheduledTaskName(std::string_view vmName);

// What the task runs: the tool itself, or, when the target names a VirtualBox folder
// (VBOX_USER_HOME), the system's command interpreter setting it for the tool, since a task
// has no environment of its own. `command` may hold %SystemRoot%, which the scheduler
// expands.
struct TaskAction {
  std::string command;
  std::string arguments;
};
Result<TaskAction> scheduledTaskAction(const AutostartTarget& target);

// The task definition for `schtasks /Create /XML` (declared UTF-16: the file is written
// so): a boot trigger repeated every 2 minutes for the first 20 (a start that fails while
// VirtualBox's service is still starting is tried again; starting a running machine
// changes nothing), the principal target.account with logon type S4U (runs whether or
// not anyone is logged on, and no password is stored) at the highest run level, and the
// tool starting the machine headless. Fails for a relative tool path, an empty machine
// name, an account that is not a security identifier, or a control character or '%'
// (the scheduler expands %VAR%) in the tool path, machine name or VirtualBox folder, and a
// '"' in any of them when the command interpreter runs the tool.
Result<std::string> scheduledTaskXml(const AutostartTarget& target);

// Where the scheduler keeps the registered task: <windowsDir>\System32\Tasks\<name>, or
// <root>\Windows\System32\Tasks\<name> when the target has a root of its own.
std::string scheduledTaskFile(const AutostartTarget& target, const std::string& windowsDir);

// Where the definition is written for schtasks to read: the working directory.
std::string scheduledTaskXmlPath(const AutostartTarget& target);

std::vector<std::string> schtasksCreateArgs(const AutostartTarget& target);
std::vector<std::string> schtasksDeleteArgs(const AutostartTarget& target);
std::vector<std::string> schtasksQueryArgs(const AutostartTarget& target);

}  // namespace pelira
