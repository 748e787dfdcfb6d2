#pragma once
// What a call answers when an injected fault fires.

#include <string>

#include "commands.hpp"
#include "faults.hpp"

namespace vboxsim {

// The machine (or medium) argument of a call, "" when the subcommand has none.
std::string targetArgument(const std::string& command, const std::vector<std::string>& args);

// Prints the fault's texts for the call in ctx and returns its exit code. Not for Delay.
int renderFault(CommandContext& ctx, const FaultRule& rule);

}  // namespace vboxsim
