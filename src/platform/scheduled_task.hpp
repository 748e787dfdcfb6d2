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

// The task definition for `schtasks /Create /XML` (declared UTF-16: the file is written
// so): a boot trigger, the principal target.account with logon type S4U (runs whether or
// not anyone is logged on, and no password is stored) at the highest run level, and the
// tool starting the machine headless. Fails for a relative tool path, an empty machine
// name, an account that is not a security identifier, or a control character or '%'
// (the scheduler expands %VAR%) in the tool path or machine name.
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
