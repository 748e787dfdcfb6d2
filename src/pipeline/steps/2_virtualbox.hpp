#pragma once
// Install step that makes sure VirtualBox is present: downloads and runs its installer,
// with the VC++ runtime installed as a fallback, then removes VirtualBox's shortcuts.

#include <chrono>
#include <string>
#include <string_view>

#include "log/logger.hpp"
#include "pipeline/options.hpp"
#include "pipeline/step_context.hpp"
#include "platform/environment_variables.hpp"
#include "platform/process_runner.hpp"
#include "support/error.hpp"

namespace pelira {

namespace vbox_install {
inline constexpr std::string_view kVcRedistFileName = "vc_redist.x64.exe";
inline constexpr std::string_view kVcRedistRegistryKey =
    R"(HKLM\SOFTWARE\Microsoft\VisualStudio\14.0\VC\Runtimes\x64)";
inline constexpr std::string_view kVcRedistSigner = "Microsoft Corporation";
inline constexpr std::chrono::seconds kDefaultDownloadTimeout{300};
}  // namespace vbox_install

// Succeeds at once when VBoxManagePath is a file; otherwise downloads, verifies and runs
// the installer and fails unless VBoxManagePath exists afterwards. Downloaded installers
// never remain.
Status EnsureVirtualBoxInstalled(const VirtualBoxOptions& options, StepContext& ctx);

// One silent run of the installer; on failure the VC++ runtime is ensured and the
// installer runs exactly once more. An installer that asks for a restart has succeeded:
// the advice goes to the log with a warning and is kept in options.AdviceDir.
Status installVirtualBox(const std::string& installerPath, const VirtualBoxOptions& options,
                         Seconds timeout, StepContext& ctx);

// Installs the VC++ runtime unless the registry shows it; the downloaded runtime installer
// runs only with a trusted Microsoft signature and is removed afterwards. Its answer that a
// newer version is already there counts as installed.
Status ensureVcRedist(const VirtualBoxOptions& options, Seconds timeout, StepContext& ctx);

// Whether the registry records the runtime as installed; an error when `reg` cannot be
// run or fails other than with exit code 1 (key or value absent).
Result<bool> vcRedistInstalled(ProcessRunner& runner);

// Removes VirtualBox's desktop and start-menu shortcuts; logs each removal, ignores the
// rest. A shortcut whose base variable is unset or empty is skipped.
void cleanupShortcuts(Logger* logger, EnvironmentVariables& environment);

}  // namespace pelira
