/*
 * Makes sure VirtualBox's command-line tool exists at the configured path, installing VirtualBox
 * when it does not. The installer is downloaded against an expected MD5, run silently, and run
 * once more after the VC++ runtime has been put in place if the first run fails. Both installers
 * take the same route: a guard object that deletes the download at scope end, a hold on the file
 * around its run, and a run whose exit is sorted into an InstallerExit. That value separates plain
 * success from restart advice, which is logged and recorded without failing the step.
 */
#include "pipeline/steps/2_virtualbox.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "pipeline/download_progress.hpp"
#include "pipeline/installer_exit.hpp"
#include "pipeline/restart_advice.hpp"
#include "pipeline/step_helpers.hpp"
#include "platform/guarded_files.hpp"
#include "platform/host_path.hpp"
#include "platform/registry_query.hpp"
#include "platform/signature_verifier.hpp"
#include "support/text.hpp"
#include "support/unicode.hpp"

namespace pelira {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTag = steptag::kVirtualBox;

// Appends the parts from left to right, so the parts {"Desktop", "x.lnk"} lead from the base to
// its Desktop folder and then to x.lnk; with no parts the base comes back unchanged.
std::string joinPath(std::string path, const std::vector<std::string_view>& parts) {
  for (auto part : parts) path = hostpath::join(path, part);
  return path;
}

// Removes a downloaded installer when the operation that fetched it ends, however it ends.
class RemoveWhenDone {
 public:
  // Keeps its own copy of the path but only borrows the logger, which therefore has to outlive
  // this object.
  RemoveWhenDone(std::string path, Logger* logger) : path_(std::move(path)), logger_(logger) {}
  // Copying is ruled out because each copy would delete the file in its own destructor, possibly
  // while another still needs it.
  RemoveWhenDone(const RemoveWhenDone&) = delete;
  RemoveWhenDone& operator=(const RemoveWhenDone&) = delete;
  ~RemoveWhenDone() {
    std::error_code ec;
    // The error_code overload reports a failed removal through ec instead of throwing, which
    // matters in a destructor that may run during an early return.
    fs::remove(fsPath(path_), ec);
    // A file that is already gone is the wanted end state, so only other errors are worth a
    // warning.
    if (ec && ec != std::errc::no_such_file_or_directory) {
      logStepInfo(logger_, kTag, "warning: remove {}: {}", path_, systemErrorText(ec));
    }
  }

 private:
  std::string path_;
  Logger* logger_;
};

// Downloaded files carry no execute bit on POSIX, and whatever write right the umask
// left to others goes; on Windows this changes nothing.
Status makeRunnable(const std::string& path) {
  std::error_code ec;
  // The add option leaves the other permission bits as they are.
  fs::permissions(fsPath(path), fs::perms::owner_exec, fs::perm_options::add, ec);
  if (!ec) {
    // Runs only after the first change succeeded; otherwise this call would overwrite ec and the
    // first error would be lost.
    fs::permissions(fsPath(path), fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove, ec);
  }
  if (ec) return failf("make {} executable: {}", path, systemErrorText(ec));
  return {};
}

// Holds the installer from its check to the end of its run, so what runs is what was
// checked.
Result<HeldFile> holdInstaller(const std::string& path) {
  // The mode is changed before the hold is taken, so nothing here has to alter the file while it
  // is held.
  if (auto runnable = makeRunnable(path); !runnable) return std::unexpected(runnable.error());
  return HeldFile::hold(path);
}

// Runs a held installer with its window hidden and its output copied raw into the run log;
// fails unless its exit code says it installed or had nothing to install.
Result<InstallerExit> runInstaller(ProcessRunner& runner, Logger* logger,
                                   const std::string& program, std::vector<std::string> args) {
  ProcessRequest request;
  request.program = program;
  request.args = std::move(args);
  request.hideWindow = true;
  // Without a logger the request keeps its default output targets.
  if (logger != nullptr) {
    request.out = {OutputTarget::Sink, logger};
    request.err = {OutputTarget::Sink, logger};
  }
  auto outcome = runner.run(request);
  if (!outcome) return std::unexpected(outcome.error());
  // A process ended by a signal counts as failed whatever its exit code field says; the code is
  // classified only when signal is 0.
  const InstallerExit exit =
      outcome->signal == 0 ? classifyInstallerExit(outcome->exitCode) : InstallerExit::Failed;
  if (exit == InstallerExit::Failed) {
    if (auto status = outcome->status(); !status) return std::unexpected(status.error());
  }
  return exit;
}

// A restart asked for by an installer does not fail the install; it is said in the log and
// kept for the done screen.
void adviseRestart(const VirtualBoxOptions& options, std::string_view what) {
  // The caller's text starts the sentence, so "the VirtualBox installer" becomes "the VirtualBox
  // installer asks for a restart of the computer".
  const std::string why = std::string(what) + " asks for a restart of the computer";
  logStepInfo(options.Logger.get(), kTag, "warning: {}", why);
  // An empty AdviceDir means the advice is given in the log alone.
  if (options.AdviceDir.empty()) return;
  // By now the installer has succeeded, so advice that cannot be stored is a warning and not an
  // error.
  if (auto kept = recordRestartAdvice(options.AdviceDir, why); !kept) {
    logStepInfo(options.Logger.get(), kTag, "warning: {}", kept.error().message());
  }
}

Status checkMicrosoftSignature(SignatureVerifier& signatures, const std::string& path) {
  auto signer = signatures.trustedSigner(path);
  if (!signer) {
    return failf("signature of {} could not be verified: {}", path, signer.error().message());
  }
  // A trusted signature is not enough by itself: one from another publisher is refused here, and
  // the message names both signers.
  if (*signer != vbox_install::kVcRedistSigner) {
    return failf("signature of {} could not be verified: signed by \"{}\", not {}", path, *signer,
                 vbox_install::kVcRedistSigner);
  }
  return {};
}

// One shortcut file: the environment variable that holds its base folder, and the path components
// from there down to the .lnk file.
struct Shortcut {
  const char* variable;
  std::vector<std::string_view> parts;
};

}  // namespace

// The work directory and the required options are checked before the test for an existing
// installation, so an incomplete request fails even on a computer that already has VirtualBox.
Status EnsureVirtualBoxInstalled(const VirtualBoxOptions& options, StepContext& ctx) {
  Logger* logger = options.Logger.get();
  logStepInfo(logger, kTag, "virtualbox step started");

  if (auto dir = ensureDirExists(options.VBoxWorkDir); !dir) {
    return wrap("create vboxwork dir", dir.error());
  }
  // The entries point into options and are tested in this order, so with both VBoxUrl and VBoxMD5
  // empty the error is "VBoxUrl is required".
  const std::pair<const std::string*, const char*> required[] = {
      {&options.VBoxManagePath, "VBoxManagePath is required"},
      {&options.VBoxInstallerName, "VBoxInstallerName is required"},
      {&options.VBoxUrl, "VBoxUrl is required"},
      {&options.VBoxMD5, "VBoxMD5 is required"},
      {&options.VcRedistURL, "VcRedistURL is required"},
  };
  for (const auto& [value, message] : required) {
    if (value->empty()) return fail(message);
  }
  Seconds timeout = options.DownloadTimeout;
  // Zero and negative values both select the default of 300 seconds; the result also serves the
  // VC++ download.
  if (timeout <= Seconds::zero()) timeout = vbox_install::kDefaultDownloadTimeout;

  // This path leaves existing shortcuts alone; they are removed only after an installation made by
  // this step.
  if (fileExists(options.VBoxManagePath)) {
    logStepInfo(logger, kTag, "VirtualBox already installed: {}", options.VBoxManagePath);
    logStepInfo(logger, kTag, "virtualbox step finished");
    return {};
  }

  if (auto dir = ensureDirExists(options.VBoxWorkDir); !dir) {
    return wrap("create temp dir", dir.error());
  }
  const std::string installerPath = hostpath::join(options.VBoxWorkDir, options.VBoxInstallerName);
  logStepInfo(logger, kTag, "downloading installer from {}", options.VBoxUrl);
  DownloadProgress installerProgress(ctx.clock, ctx.progress, stepKeyOf(kTag));
  auto got = downloadWithMD5(options.VBoxUrl, installerPath, options.VBoxMD5, timeout,
                             watchedBy(ctx.download, installerProgress));
  // Flushed before the result is looked at, so it happens for a failed download as well.
  installerProgress.flush();
  if (!got) return wrap("download installer failed", got.error());
  // Lives until this function returns, so the installer is still there for the second run inside
  // installVirtualBox and is deleted on success and failure alike.
  RemoveWhenDone removeInstaller(installerPath, logger);

  if (auto installed = installVirtualBox(installerPath, options, timeout, ctx); !installed) {
    return installed;
  }
  // A good exit code is not taken as proof; the tool has to be at the path that was asked for.
  if (!fileExists(options.VBoxManagePath)) {
    return failf("VirtualBox not detected at {} after installation", options.VBoxManagePath);
  }
  logStepInfo(logger, kTag, "removing VirtualBox shortcuts");
  cleanupShortcuts(logger, ctx.environment);
  logStepInfo(logger, kTag, "virtualbox step finished");
  return {};
}

Status installVirtualBox(const std::string& installerPath, const VirtualBoxOptions& options,
                         Seconds timeout, StepContext& ctx) {
  Logger* logger = options.Logger.get();
  logStepInfo(logger, kTag, "installing VirtualBox silently");
  // Held until this function returns, which covers both runs and the VC++ installation between
  // them.
  auto held = holdInstaller(installerPath);
  if (!held) return std::unexpected(held.error());
  auto run = runInstaller(ctx.runner, logger, installerPath, {"--silent"});
  // The reason for the failure is not examined: any error from the first run leads to the VC++
  // runtime and a retry.
  if (!run) {
    logStepInfo(logger, kTag, "virtualbox installation failed ({}), ensuring VC++ redistributable",
                run.error().message());
    // The error returned here describes the runtime's failure; the installer's own first error
    // appears only in the log line above.
    if (auto runtime = ensureVcRedist(options, timeout, ctx); !runtime) {
      return wrap("run installer failed and vc++ install failed", runtime.error());
    }
    logStepInfo(logger, kTag, "retrying VirtualBox installation after VC++ setup");
    // Stored in the same variable, so the restart check below looks at whichever run came last.
    run = runInstaller(ctx.runner, logger, installerPath, {"--silent"});
    if (!run) return wrap("run installer failed after vc++ install", run.error());
  }
  if (*run == InstallerExit::RestartAdvised) adviseRestart(options, "the VirtualBox installer");
  return {};
}

Status ensureVcRedist(const VirtualBoxOptions& options, Seconds timeout, StepContext& ctx) {
  Logger* logger = options.Logger.get();
  const std::string& workDir = options.VBoxWorkDir;
  const std::string& vcRedistURL = options.VcRedistURL;
  // A failed query counts as "not installed": installing once more is harmless.
  if (auto installed = vcRedistInstalled(ctx.runner); installed && *installed) {
    logStepInfo(logger, kTag, "VC++ redistributable already installed");
    return {};
  }

  const std::string target = hostpath::join(workDir, vbox_install::kVcRedistFileName);
  logStepInfo(logger, kTag, "downloading VC++ redistributable from {}", vcRedistURL);
  DownloadProgress progress(ctx.clock, ctx.progress, stepKeyOf(kTag));
  auto got = downloadWithMD5(vcRedistURL, target, "", timeout, watchedBy(ctx.download, progress));
  progress.flush();
  if (!got) return wrap("download vc++ redistributable failed", got.error());
  // Declared before the hold, so that on return the hold is destroyed first and the file is
  // deleted afterwards.
  RemoveWhenDone removeTarget(target, logger);
  // Taken before the signature check; the other way round, the file could change between being
  // checked and being run.
  auto held = holdInstaller(target);
  if (!held) return std::unexpected(held.error());

  // The runtime comes without a pinned digest, so its signature is what makes it safe to run.
  if (auto signature = checkMicrosoftSignature(ctx.signatures, target); !signature) {
    return signature;
  }
  logStepInfo(logger, kTag, "installing VC++ redistributable");
  auto ran = runInstaller(ctx.runner, logger, target, {"/install", "/quiet", "/norestart"});
  if (!ran) return wrap("install vc++ redistributable failed", ran.error());
  // Returns before the registry check below, because the installer has declined to install its own
  // version.
  if (*ran == InstallerExit::NewerPresent) {
    logStepInfo(logger, kTag, "a newer VC++ redistributable is already installed");
    return {};
  }
  if (*ran == InstallerExit::RestartAdvised) adviseRestart(options, "the VC++ redistributable");
  // Here a failed query is an error, unlike the one at the start: there installing again settled
  // the doubt, here nothing follows that could.
  auto installed = vcRedistInstalled(ctx.runner);
  if (!installed) return wrap("verify vc++ redistributable failed", installed.error());
  if (!*installed) return fail("vc++ redistributable installation verification failed");
  logStepInfo(logger, kTag, "VC++ redistributable installed successfully");
  return {};
}

// Only a value of 1 counts as installed; a stored 0 gives false, not an error.
Result<bool> vcRedistInstalled(ProcessRunner& runner) {
  return registryDwordIsOne(runner, vbox_install::kVcRedistRegistryKey, "Installed");
}

// Covers the desktop and start menu twice, once for the current user (USERPROFILE, APPDATA) and
// once for all users (PUBLIC, ProgramData).
void cleanupShortcuts(Logger* logger, EnvironmentVariables& environment) {
  static const std::array<Shortcut, 4> kShortcuts = {{
      {"USERPROFILE", {"Desktop", "Oracle VM VirtualBox.lnk"}},
      {"APPDATA",
       {"Microsoft", "Windows", "Start Menu", "Programs", "Oracle VM VirtualBox",
        "Oracle VM VirtualBox.lnk"}},
      {"PUBLIC", {"Desktop", "Oracle VM VirtualBox.lnk"}},
      {"ProgramData",
       {"Microsoft", "Windows", "Start Menu", "Programs", "Oracle VM VirtualBox",
        "Oracle VM VirtualBox.lnk"}},
  }};
  for (const auto& shortcut : kShortcuts) {
    // Without its base the path would be relative to the current directory, and the
    // removal would hit an unrelated file there.
    auto base = environment.lookup(shortcut.variable);
    if (!base || base->empty()) continue;
    const std::string path = joinPath(*base, shortcut.parts);
    std::error_code ec;
    // fs::remove returns false for a file that was not there, so a missing shortcut passes
    // silently and only a real removal is logged.
    if (fs::remove(fsPath(path), ec) && !ec) logStepInfo(logger, kTag, "removed shortcut {}", path);
  }
}

}  // namespace pelira
