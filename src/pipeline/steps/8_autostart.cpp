#include "pipeline/steps/8_autostart.hpp"

#include <string_view>

#include "pipeline/autostart_state.hpp"
#include "pipeline/step_helpers.hpp"
#include "platform/autostart.hpp"

namespace pelira {

namespace {

// The page counts the install's seven steps: the registration ends the last one, and its
// removal opens the uninstall's stop.
constexpr std::string_view kInstallTag = steptag::kInitVm;
constexpr std::string_view kUninstallTag = steptag::kStartVm;

AutostartTarget targetOf(const AutostartOptions& options) {
  AutostartTarget target;
  target.vmName = options.VmName;
  target.vboxManagePath = options.VBoxManagePath;
  target.root = options.AutostartRoot;
  target.workDir = options.WorkDir;
  return target;
}

Status registerForThisAccount(const AutostartOptions& options, StepContext& ctx) {
  auto account = currentAutostartAccount(ctx.environment);
  if (!account) return std::unexpected(account.error());
  AutostartTarget target = targetOf(options);
  target.account = account->name;
  target.vboxUserHome = account->vboxUserHome;
  return registerAutostart(target, ctx.runner);
}

}  // namespace

Status EnsureVmAutostart(const AutostartOptions& options, StepContext& ctx) {
  Logger* logger = options.Logger.get();
  logStepInfo(logger, kInstallTag, "registering vm {} to start at boot", options.VmName);
  auto registered = registerForThisAccount(options, ctx);
  if (!registered) {
    const std::string why = registered.error().message();
    logStepInfo(logger, kInstallTag, "warning: autostart setup failed: {}", why);
    if (auto kept = recordAutostartFailure(options.WorkDir, why); !kept) {
      logStepInfo(logger, kInstallTag, "warning: keep autostart failure: {}",
                  kept.error().message());
    }
    return registered;
  }
  if (auto cleared = clearAutostartFailure(options.WorkDir); !cleared) {
    logStepInfo(logger, kInstallTag, "warning: {}", cleared.error().message());
  }
  logStepInfo(logger, kInstallTag, "vm {} starts at boot", options.VmName);
  return {};
}

Status RemoveVmAutostart(const AutostartOptions& options, StepContext& ctx) {
  logStepInfo(options.Logger.get(), kUninstallTag, "removing start at boot of vm {}",
              options.VmName);
  if (auto removed = unregisterAutostart(targetOf(options), ctx.runner); !removed) {
    return wrap("remove autostart failed", removed.error());
  }
  return clearAutostartFailure(options.WorkDir);
}

}  // namespace pelira
