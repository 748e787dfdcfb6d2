#pragma once
// The machine's description as `showvminfo --machinereadable` gives it, and the power
// state read from it. Each step decides which states count as running for it.

#include <initializer_list>
#include <string>
#include <string_view>

#include "support/error.hpp"
#include "vbox/vboxmanage.hpp"

namespace pelira {

// Runs `showvminfo <vm> --machinereadable` with both streams captured into one text.
VBoxResult runShowVmInfo(const VBoxManage& tool, const std::string& vm);

// The description; fails with "showvminfo failed: <error> (<output>)".
Result<std::string> showVmInfo(const VBoxManage& tool, const std::string& vm);

// The first of `states` that the description holds as `VMState="<state>"` (exact case),
// or empty when it holds none of them.
std::string_view reportedVmState(std::string_view description,
                                 std::initializer_list<std::string_view> states);

}  // namespace pelira
