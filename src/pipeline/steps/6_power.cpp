#include "pipeline/steps/6_power.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

#include "pipeline/step_helpers.hpp"
#include "pipeline/vm_queries.hpp"
#include "support/duration.hpp"
#include "support/text.hpp"
#include "vbox/failure_classifiers.hpp"
#include "vbox/guest_control.hpp"
#include "vbox/vboxmanage.hpp"

namespace pelira {

namespace {

constexpr std::string_view kTag = steptag::kStartVm;
constexpr std::chrono::seconds kDefaultGuestReadyTimeout{600};
constexpr std::chrono::seconds kGuestRetryPause{10};
// VBoxManage's own limit for the probe; the version query has none.
constexpr std::int64_t kProbeTimeoutMs = 60000;
constexpr std::string_view kVersionProperty = "/VirtualBox/GuestAdd/Version";

Status checkPowerOptions(const VmPowerOptions& options) {
  if (options.Logger == nullptr) return fail("logger is required");
  if (options.VBoxManagePath.empty()) return fail("VBoxManagePath is required");
  if (options.VmName.empty()) return fail("VmName is required");
  return {};
}

std::string joinArgs(const std::vector<std::string>& args) {
  std::string joined;
  for (const auto& arg : args) {
    if (!joined.empty()) joined += ' ';
    joined += arg;
  }
  return joined;
}

// Runs a power command whose output belongs in the run log; fails with
// "<args joined> failed: <error>".
Status runPowerCommand(const VBoxManage& tool, const std::vector<std::string>& args,
                       Logger* logger) {
  auto ran = tool.run(args, Output::toLog(logger));
  if (!ran.ok()) return failf("{} failed: {}", joinArgs(args), ran.error().message());
  return {};
}

// The state in which VirtualBox refused the power button because only a running machine
// has one to press ("paused" or "starting"), or empty for any other failure. The refusal
// is VBOX_E_INVALID_VM_STATE (or, as a second signal, "Invalid machine state"); the state
// read before the press counts, or the one the English refusal names if the machine moved
// since.
std::string buttonRefusedState(const std::string& stateRead, std::string_view failure) {
  if (!hasVBoxStatus(failure, "VBOX_E_INVALID_VM_STATE") &&
      !containsIgnoringCase(failure, "invalid machine state")) {
    return {};
  }
  if (stateRead == "paused" || stateRead == "starting") return stateRead;
  for (std::string_view state : {"paused", "starting"}) {
    if (containsIgnoringCase(failure, fmt::format("invalid machine state: {}", state))) {
      return std::string(state);
    }
  }
  return {};
}

// The additions' version as the tool prints it ("Value: 7.0.18r162988"), or empty while
// the guest has not reported one ("No value set!"). Both texts are translated; a version
// begins with a digit in any language, so the last word decides. It only feeds the log:
// the property survives a power-off, so it says nothing about this boot.
Result<std::string> getGuestAdditionVersion(Logger* logger, const VBoxManage& tool,
                                            const std::string& vm) {
  auto got = tool.run({"guestproperty", "get", vm, std::string(kVersionProperty)},
                      Output::out().withStderrToLog(logger));
  if (!got.ok()) return wrap("guestproperty get failed", got.error());
  const std::string_view text = trimSpace(got.text);
  if (text.find("No value set!") != std::string_view::npos) return std::string();
  const std::size_t lastWord = text.find_last_of(" \t\r\n");
  const std::string_view version =
      lastWord == std::string_view::npos ? text : text.substr(lastWord + 1);
  if (version.empty() || version.front() < '0' || version.front() > '9') return std::string();
  return std::string(text);
}

enum class GuestExecution { Ready, NotReady };

Result<GuestExecution> probeGuestExecutionService(Logger* logger, const VBoxManage& tool,
                                                  const std::string& vm, const GuestLogin& login) {
  if (login.User.empty() || login.Password.empty()) return GuestExecution::Ready;
  auto probed = guestRun(tool, vm, login, kProbeTimeoutMs, "true", Output::all());
  if (probed.ok()) return GuestExecution::Ready;
  const std::string failure = probed.failureText();
  if (isGuestLoginRefused(failure)) {
    // The service answered; a wrong password is for the guest initialisation to report.
    logStepInfo(logger, kTag, "guest auth failed, treat as ready");
    return GuestExecution::Ready;
  }
  if (isGuestNotReady(failure)) return GuestExecution::NotReady;
  return failf("guestcontrol probe failed: {} ({})", trimSpace(probed.text),
               probed.error().message());
}

// Attempts until the guest runs a trivial command. The deadline is only looked at between
// attempts, so the wait may overrun it by one attempt.
Status waitGuestAdditions(Logger* logger, const VBoxManage& tool, const std::string& vm,
                          Duration limit, const GuestLogin& login, Clock& clock) {
  if (limit <= Duration::zero()) limit = kDefaultGuestReadyTimeout;
  logStepInfo(logger, kTag, "waiting guest additions ready (timeout {})", formatDuration(limit));
  const TimePoint deadline = clock.now() + limit;
  while (clock.now() < deadline) {
    auto version = getGuestAdditionVersion(logger, tool, vm);
    if (!version) {
      logStepInfo(logger, kTag, "guest additions query failed: {}", version.error().message());
    } else if (version->empty()) {
      logStepInfo(logger, kTag, "guest additions not ready, retry in {}",
                  formatDuration(kGuestRetryPause));
    } else {
      auto probed = probeGuestExecutionService(logger, tool, vm, login);
      if (!probed) return std::unexpected(probed.error());
      if (*probed == GuestExecution::Ready) {
        logStepInfo(logger, kTag, "guest additions ready ({})", *version);
        return {};
      }
      logStepInfo(logger, kTag, "guest execution service not ready, retry in {}",
                  formatDuration(kGuestRetryPause));
    }
    clock.sleepFor(kGuestRetryPause);
  }
  return failf("guest additions not ready within {}", formatDuration(limit));
}

}  // namespace

Result<StartVmResult> EnsureVmStarted(const VmPowerOptions& options, StepContext& ctx) {
  if (auto checked = checkPowerOptions(options); !checked) {
    return std::unexpected(checked.error());
  }
  Logger* logger = options.Logger.get();
  const std::string& vm = options.VmName;
  const VBoxManage tool(ctx.runner, options.VBoxManagePath);
  logStepInfo(logger, kTag, "start VM step started");

  auto running = isVmActive(tool, vm);
  if (!running) return std::unexpected(running.error());
  if (*running) {
    logStepInfo(logger, kTag, "vm {} already running", vm);
    return StartVmResult{true};
  }

  if (auto started = runPowerCommand(tool, {"startvm", vm, "--type", "headless"}, logger);
      !started) {
    return std::unexpected(started.error());
  }
  logStepInfo(logger, kTag, "vm {} started", vm);

  const auto limit = std::chrono::duration_cast<Duration>(options.GuestReadyTimeout);
  if (auto ready = waitGuestAdditions(logger, tool, vm, limit,
                                      GuestLogin{options.VmUser, options.VmPassword}, ctx.clock);
      !ready) {
    return std::unexpected(ready.error());
  }
  return StartVmResult{false};
}

Status EnsureVmStopped(const VmPowerOptions& options, StepContext& ctx) {
  if (auto checked = checkPowerOptions(options); !checked) return checked;
  Logger* logger = options.Logger.get();
  const std::string& vm = options.VmName;
  const VBoxManage tool(ctx.runner, options.VBoxManagePath);
  logStepInfo(logger, kTag, "stop VM step started");

  auto state = vmActiveState(tool, vm);
  if (!state) {
    // The error carries the tool's output, which names a machine that is not registered.
    if (isVmNotFoundError(state.error().message())) {
      logStepInfo(logger, kTag, "vm {} not found, skip stop", vm);
      return {};
    }
    return std::unexpected(state.error());
  }
  if (state->empty()) {
    logStepInfo(logger, kTag, "vm {} already stopped", vm);
    return {};
  }
  // Only the button is pressed; the removal step waits for the guest and powers it off.
  const std::vector<std::string> args = {"controlvm", vm, "acpipowerbutton"};
  auto pressed = tool.run(args, Output::toLog(logger).withStderrCaptured());
  if (!pressed.ok()) {
    // VirtualBox has no button to press on a paused or starting machine, so failing here
    // would fail every uninstall of one; the removal step's forced power-off is made for
    // exactly such a machine.
    if (auto refused = buttonRefusedState(*state, pressed.failureText()); !refused.empty()) {
      logStepInfo(logger, kTag,
                  "warning: power button refused in state {}, leaving the power-off to the "
                  "removal step",
                  refused);
      return {};
    }
    return failf("{} failed: {}", joinArgs(args), pressed.error().message());
  }
  logStepInfo(logger, kTag, "vm {} stopped", vm);
  return {};
}

}  // namespace pelira
