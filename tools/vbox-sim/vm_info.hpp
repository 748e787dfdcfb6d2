#pragma once
// showvminfo's two renderings of a machine.

#include <cstdint>
#include <string>

#include "sim_config.hpp"
#include "sim_host.hpp"
#include "state_model.hpp"

namespace vboxsim {

struct VmInfoView {
  const SimState& state;
  const Machine& machine;
  const SimConfig& config;
  std::int64_t now = 0;
};

// The --machinereadable text. With stopAtHpet the text ends where VirtualBox stops when
// the machine changes state under it (the HPET getter is where users see it fail).
std::string renderMachineReadable(const VmInfoView& view, bool stopAtHpet = false);

// The human-readable form (a subset of VirtualBox's lines).
std::string renderHumanReadable(const VmInfoView& view);

// "Ubuntu (64-bit)" for "Ubuntu_64".
std::string osTypeDescription(const std::string& osType);

}  // namespace vboxsim
