#include "pipeline/steps/5_network.hpp"

#include <chrono>
#include <string_view>
#include <vector>

#include "pipeline/nic_choice.hpp"
#include "pipeline/step_helpers.hpp"
#include "pipeline/vm_queries.hpp"
#include "vbox/failure_classifiers.hpp"
#include "vbox/vboxmanage.hpp"

namespace pelira {

namespace {

constexpr std::string_view kTag = steptag::kNetwork;
constexpr int kMaxAttempts = 5;
constexpr std::chrono::seconds kLockPause{5};

}  // namespace

Result<NetworkResult> ConfigureVmNetwork(const VmNetworkOptions& options, StepContext& ctx) {
  Logger* logger = options.Logger.get();
  if (logger == nullptr) return fail("logger is required");
  logStepInfo(logger, kTag, "network step started");
  if (options.VmName.empty()) return fail("vm name is required");
  if (options.VBoxManagePath.empty()) return fail("vbox manage path is required");
  const std::string& vm = options.VmName;
  const VBoxManage tool(ctx.runner, options.VBoxManagePath);

  // Only a running machine is left alone; a paused or starting one is reconfigured.
  auto running = isVmStateRunning(tool, vm);
  if (!running) {
    logStepInfo(logger, kTag, "failed to check vm state: {}", running.error().message());
  } else if (*running) {
    logStepInfo(logger, kTag, "vm {} already running, skip network reconfiguration", vm);
    return NetworkResult{"", "unknown", false};
  }

  auto nic = GetNic(ctx.adapters);
  if (!nic) return wrap("detect nic failed", nic.error());
  logStepInfo(logger, kTag, "auto-detected nic: {}", *nic);

  NetworkResult result{*nic, "bridged", ctx.adapters.isWirelessAdapter(*nic)};
  std::vector<std::string> args;
  if (result.IsWireless) {
    result.Mode = "nat";
    args = {"modifyvm", vm, "--nic1", "nat"};
    logStepInfo(logger, kTag, "wireless nic detected, configuring NAT");
  } else {
    // One argument, the name exactly as detected: blanks and parentheses need no quoting
    // because nothing parses this command line again.
    args = {"modifyvm", vm, "--nic1", "bridged", "--bridgeadapter1=" + *nic};
    logStepInfo(logger, kTag, "wired nic detected, configuring bridged mode");
  }

  for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
    auto applied = tool.run(args, Output::toLog(logger).withStderrCaptured());
    if (applied.ok()) return result;
    if (!isVmLockedError(applied.failureText())) {
      return wrap("configure vm network failed", applied.error());
    }
    if (attempt == 1) logStepInfo(logger, kTag, "VM locked, waiting before retry");
    ctx.clock.sleepFor(kLockPause);
  }
  logStepInfo(logger, kTag, "VM remained locked, skipping network reconfiguration");
  return result;
}

}  // namespace pelira
