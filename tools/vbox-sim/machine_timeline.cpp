#include "machine_timeline.hpp"

#include <chrono>
#include <string_view>

namespace vboxsim {

std::int64_t simNowMs(const SimConfig& config) {
  auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
  return wall + config.clockOffsetMs;
}

void settleMachine(Machine& m, std::int64_t now, const SimConfig& config) {
  bool alive = m.state == "running" || m.state == "paused";
  if (!alive || m.startedAtMs <= 0) return;
  std::int64_t bootedAt = m.startedAtMs + config.bootDelayMs;
  bool shutdownPending = m.acpiPressedAtMs > 0 && config.acpiShutdownDelayMs >= 0;
  std::int64_t shutdownAt = m.acpiPressedAtMs + config.acpiShutdownDelayMs;
  if (now >= bootedAt && (!shutdownPending || bootedAt <= shutdownAt)) {
    m.additionsReported = true;
  }
  if (shutdownPending && now >= shutdownAt) enterState(m, "poweroff", shutdownAt, config);
}

int guestRunLevel(const Machine& m, std::int64_t now, const SimConfig& config) {
  if (m.state != "running" && m.state != "paused") return 0;
  if (m.startedAtMs <= 0) return 0;
  auto elapsed = now - m.startedAtMs;
  if (elapsed >= config.bootDelayMs) return 2;
  if (elapsed >= config.bootDelayMs / 2) return 1;
  return 0;
}

bool hasVmProcess(const Machine& m) {
  std::string_view s = m.state;
  return s == "running" || s == "paused" || s == "starting" || s == "stopping" || s == "saving" ||
         s == "restoring" || s == "gurumeditation";
}

bool listedAsRunning(const Machine& m) {
  return m.state == "running" || m.state == "paused";
}

bool sessionLocked(const Machine& m, std::int64_t now) {
  return hasVmProcess(m) || now < m.unlockUntilMs;
}

void enterState(Machine& m, const char* state, std::int64_t now, const SimConfig& config) {
  bool wasAlive = hasVmProcess(m);
  m.state = state;
  m.stateChangeMs = now;
  if (!hasVmProcess(m)) {
    m.startedAtMs = 0;
    m.acpiPressedAtMs = 0;
    // The VM process lets go of the session a moment after the state already reads off.
    if (wasAlive) m.unlockUntilMs = now + config.lockAfterPoweroffMs;
  } else if (m.startedAtMs == 0) {
    m.startedAtMs = now;
  }
}

}  // namespace vboxsim
