#pragma once
// The guest set-up script, compiled into the program from win_vm_init.sh next to this
// header.

#include <string_view>

namespace pelira {

// The script template, byte for byte, with its node identifier placeholder unfilled.
std::string_view guestInitScriptTemplate();

}  // namespace pelira
