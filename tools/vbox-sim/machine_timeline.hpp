#pragma once
// How a machine moves on by itself: the guest boots, the additions report, a pressed
// power button shuts the guest down, and the session finishes unlocking. Everything is
// derived from timestamps, so separate processes agree on it.

#include <cstdint>

#include "sim_config.hpp"
#include "state_model.hpp"

namespace vboxsim {

// Wall-clock milliseconds since the epoch plus the configured offset.
std::int64_t simNowMs(const SimConfig& config);

// Applies what has happened by `now`: a due ACPI shutdown, the additions' first report.
void settleMachine(Machine& machine, std::int64_t now, const SimConfig& config);

// Guest Additions run level: 0 while booting, 1 half-way, 2 once the guest accepts commands.
int guestRunLevel(const Machine& machine, std::int64_t now, const SimConfig& config);

// Running, paused and the transitional states own a VM process.
bool hasVmProcess(const Machine& machine);
// In the running-VM list (list runningvms).
bool listedAsRunning(const Machine& machine);

// A session holds the machine: its VM process, or the unlocking window after a poweroff.
bool sessionLocked(const Machine& machine, std::int64_t now);

// Puts the machine into a state at `now`, clearing what belongs to the old one.
void enterState(Machine& machine, const char* state, std::int64_t now, const SimConfig& config);

}  // namespace vboxsim
