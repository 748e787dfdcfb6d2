#pragma once
// What VirtualBox says about the machine: whether it is registered, whether it runs, and
// its description. Each question is asked the one way the steps and the status need.

#include <string>

#include "platform/process_runner.hpp"
#include "support/error.hpp"
#include "vbox/vboxmanage.hpp"

namespace pelira {

// Quick status check by `list runningvms`: true when the machine is listed; false when it
// is not or the tool fails. Never fails, only reads.
bool IsVmRunning(ProcessRunner& runner, const std::string& vboxManagePath, const std::string& vm);

// Whether `list vms` names the machine (in double quotes, letter case significant);
// fails with "list vms failed: <error> (<output>)".
Result<bool> isVmRegistered(const VBoxManage& tool, const std::string& vm);

// The description from `showvminfo <vm> --machinereadable`, both streams in one text;
// fails with "showvminfo failed: <error> (<output>)".
Result<std::string> showVmInfo(const VBoxManage& tool, const std::string& vm);

// The state that makes the machine count as active ("running", "paused" or "starting"),
// or empty when it is in none of them; fails as showVmInfo.
Result<std::string> vmActiveState(const VBoxManage& tool, const std::string& vm);

// Whether vmActiveState names a state; fails as showVmInfo.
Result<bool> isVmActive(const VBoxManage& tool, const std::string& vm);

// Whether the description says exactly VMState="running" (paused or starting do not
// count); fails with "showvminfo failed: <output>".
Result<bool> isVmStateRunning(const VBoxManage& tool, const std::string& vm);

}  // namespace pelira
