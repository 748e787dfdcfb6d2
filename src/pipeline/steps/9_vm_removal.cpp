#include "pipeline/steps/9_vm_removal.hpp"

#include <chrono>
#include <string>
#include <string_view>

#include "pipeline/step_helpers.hpp"
#include "pipeline/vm_directory.hpp"
#include "pipeline/vm_queries.hpp"
#include "platform/host_path.hpp"
#include "support/duration.hpp"
#include "vbox/failure_classifiers.hpp"
#include "vbox/vboxmanage.hpp"

namespace pelira {

namespace {

constexpr std::string_view kTag = steptag::kVmImport;
constexpr std::chrono::seconds kStopWaitLimit{120};
constexpr std::chrono::seconds kStopPollPause{5};
constexpr int kUnregisterAttempts = 3;
constexpr std::chrono::seconds kLockPause{5};

// Polls the machine's state until it is off; the deadline is only looked at before each
// query. Fails with the query's error or "vm still running after <limit>".
Status waitVmStopped(const VBoxManage& tool, const std::string& vm, Clock& clock, Duration limit) {
  const TimePoint deadline = clock.now() + limit;
  while (clock.now() < deadline) {
    auto running = isVmActive(tool, vm);
    if (!running) return std::unexpected(running.error());
    if (!*running) return {};
    clock.sleepFor(kStopPollPause);
  }
  return failf("vm still running after {}", formatDuration(limit));
}

Status stopVm(const VmRemovalOptions& options, StepContext& ctx) {
  const std::string& vm = options.VmName;
  Logger* logger = options.Logger.get();
  const VBoxManage tool(ctx.runner, options.VBoxManagePath);
  auto stopped = waitVmStopped(tool, vm, ctx.clock, kStopWaitLimit);
  if (stopped) return {};

  logStepInfo(logger, kTag, "vm {} graceful stop timeout: {}, force poweroff", vm,
              stopped.error().message());
  // Whether the power-off took is for the second wait to find out.
  (void)tool.run({"controlvm", vm, "poweroff"}, Output::toLog(logger));
  stopped = waitVmStopped(tool, vm, ctx.clock, kStopWaitLimit);
  if (!stopped) return wrap("vm failed to stop", stopped.error());
  return {};
}

// Right after a power-off the VM process may still hold the session for a moment, so a
// locked refusal is tried again.
Status unregisterVm(const VmRemovalOptions& options, StepContext& ctx) {
  const VBoxManage tool(ctx.runner, options.VBoxManagePath);
  for (int attempt = 1;; ++attempt) {
    auto deleted =
        tool.run({"unregistervm", options.VmName, "--delete"}, Output::own().withStderrCaptured());
    if (deleted.ok()) return {};
    if (attempt == kUnregisterAttempts || !isVmLockedError(deleted.failureText())) {
      return wrap("delete vm failed", deleted.error());
    }
    logStepInfo(options.Logger.get(), kTag, "vm delete locked, retrying ({}/{})", attempt + 1,
                kUnregisterAttempts);
    ctx.clock.sleepFor(kLockPause);
  }
}

}  // namespace

Status EnsureVmDeleted(const VmRemovalOptions& options, StepContext& ctx) {
  Logger* logger = options.Logger.get();
  const std::string& vm = options.VmName;
  logStepInfo(logger, kTag, "deleting vm {}", vm);

  auto exists = isVmRegistered(VBoxManage(ctx.runner, options.VBoxManagePath), vm);
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) {
    logStepInfo(logger, kTag, "vm {} does not exist, skip delete", vm);
    return {};
  }

  if (auto stopped = stopVm(options, ctx); !stopped) return stopped;
  if (auto unregistered = unregisterVm(options, ctx); !unregistered) return unregistered;

  // Without a data directory or a name there is no machine folder to speak of; joining
  // them anyway would name a relative folder or the data directory itself.
  if (!options.DataDir.empty() && !vm.empty()) {
    if (auto cleaned = cleanupVmDirectory(hostpath::join(options.DataDir, vm)); !cleaned) {
      logStepInfo(logger, kTag, "warning: cleanup vm directory failed: {}",
                  cleaned.error().message());
    }
  }

  logStepInfo(logger, kTag, "vm {} deleted finished", vm);
  return {};
}

}  // namespace pelira
