#pragma once
// One invocation of vbox-sim: a VBoxManage command line, or one of the simulator's own
// subcommands (fault, config, clock, calls).

#include <string>
#include <vector>

#include "sim_config.hpp"

namespace vboxsim {

struct CallResult {
  int exitCode = 0;
  std::string out;
  std::string err;
};

// Runs the arguments (program name excluded) against env.home.
CallResult runVBoxSim(const std::vector<std::string>& args, const Environment& env);

// Whether args start with one of the simulator's own subcommands.
bool isAdminCommand(const std::vector<std::string>& args);
// Runs fault/config/clock/calls; see README.md for their syntax.
CallResult runAdmin(const std::vector<std::string>& args, const Environment& env);

}  // namespace vboxsim
