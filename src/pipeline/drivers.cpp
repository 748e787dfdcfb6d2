#include "pipeline/drivers.hpp"

#include <filesystem>
#include <system_error>

#include "platform/host_path.hpp"
#include "support/text.hpp"
#include "support/unicode.hpp"

namespace pelira {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kVmDiskFixed = "Fixed";
constexpr std::string_view kVmDiskRaw = "RawDisk";

template <class T>
std::unexpected<Error> failure(const Result<T>& result) {
  return std::unexpected(result.error());
}

// Deletes path; a missing file is no error. Logs the deletion when it happened.
Status removeIfPresent(const std::string& path, std::string_view errorPrefix,
                       std::string_view removedMessage, Logger* logger) {
  std::error_code ec;
  const bool removed = fs::remove(fsPath(path), ec);
  if (ec) return failf("{}: remove {}: {}", errorPrefix, path, systemErrorText(ec));
  if (removed && logger != nullptr) logger->infof("{}: {}", removedMessage, path);
  return {};
}

AutostartOptions autostartOptions(std::shared_ptr<Logger> logger, const std::string& appPath,
                                  const Settings& settings) {
  return AutostartOptions{
      .Logger = std::move(logger),
      .VmName = settings.VmName,
      .VBoxManagePath = settings.VBoxManagePath,
      .AutostartRoot = settings.AutostartRoot,
      .WorkDir = appPath,
  };
}

}  // namespace

Result<bool> currentProcessElevated(SystemInfo& system) {
  return system.processElevated();
}

Status ensureAdmin(SystemInfo& system) {
  auto elevated = currentProcessElevated(system);
  if (!elevated) return wrap("检查管理员权限失败", elevated.error());
  if (!*elevated) {
    return fail("当前操作需要管理员权限，请使用“以管理员身份运行”重新启动程序");
  }
  return {};
}

Status Install(std::shared_ptr<Logger> logger, const std::string& uid, const std::string& appPath,
               const std::string& vmDiskPath, const std::string& vmDiskSizeGB,
               bool preFormatDataDisk, PipelineHost& host, const Settings& settings) {
  StepContext& ctx = host.context;
  const PipelineSteps& steps = host.steps;
  if (settings.RequireAdmin) {
    if (auto admin = ensureAdmin(ctx.system); !admin) return admin;
  }

  auto prepared = steps.Prepare(
      PrepareOptions{
          .Logger = logger,
          .Uid = uid,
          .AppPath = appPath,
          .VmDiskPath = vmDiskPath,
          .VmDiskSizeGB = vmDiskSizeGB,
          .VmDiskVariant = std::string(preFormatDataDisk ? kVmDiskFixed : kVmDiskRaw),
      },
      ctx);
  if (!prepared) return failure(prepared);
  const PrepareResult& install = *prepared;

  if (auto done = steps.EnsureVirtualBoxInstalled(
          VirtualBoxOptions{
              .Logger = logger,
              .VBoxManagePath = settings.VBoxManagePath,
              .VBoxInstallerName = settings.VBoxInstallerName,
              .VBoxUrl = settings.VBoxUrl,
              .VBoxMD5 = settings.VBoxMD5,
              .VcRedistURL = settings.VcRedistURL,
              .VBoxWorkDir = hostpath::join(install.AppPath, "vbox"),
              .DownloadTimeout = settings.DownloadTimeout,
              .AdviceDir = install.AppPath,
          },
          ctx);
      !done) {
    return done;
  }

  auto image = steps.EnsureVmImageReady(
      VmImageOptions{
          .Logger = logger,
          .ImageWorkDir = hostpath::join(install.AppPath, "vmimage"),
          .ImageBaseURL = settings.ImageBaseURL,
          .ManifestName = settings.ManifestName,
          .ImageName = settings.ImageName,
          .DownloadTimeout = settings.DownloadTimeout,
      },
      ctx);
  if (!image) return failure(image);

  if (auto done = steps.EnsureVmImported(
          VmImportOptions{
              .Logger = logger,
              .VmImagePath = image->ImagePath,
              .VmName = settings.VmName,
              .VBoxManagePath = settings.VBoxManagePath,
              .DataDir = install.VmDiskPath,
              .DataDiskSizeGB = install.VmDiskSizeGB,
              .VmDiskVariant = install.VmDiskVariant,
          },
          ctx);
      !done) {
    return done;
  }

  if (auto network = steps.ConfigureVmNetwork(
          VmNetworkOptions{
              .Logger = logger,
              .VmName = settings.VmName,
              .VBoxManagePath = settings.VBoxManagePath,
          },
          ctx);
      !network) {
    return failure(network);
  }

  if (auto started = steps.EnsureVmStarted(
          VmPowerOptions{
              .Logger = logger,
              .VBoxManagePath = settings.VBoxManagePath,
              .VmName = settings.VmName,
              .GuestReadyTimeout = settings.GuestReadyTimeout,
              .VmUser = settings.VmUser,
              .VmPassword = settings.VmPassword,
          },
          ctx);
      !started) {
    return failure(started);
  }

  if (auto initialized = steps.InitializeVm(
          InitVmOptions{
              .Logger = logger,
              .InitWorkDir = hostpath::join(install.AppPath, "initvm"),
              .GuestCommandTimeout = settings.GuestCommandTimeout,
              .VmName = settings.VmName,
              .VmUser = settings.VmUser,
              .VmPassword = settings.VmPassword,
              .VBoxManagePath = settings.VBoxManagePath,
          },
          ctx);
      !initialized) {
    return failure(initialized);
  }

  // The node runs: a start at boot that could not be set up is shown by the status (the
  // step keeps its reason), not a failed install.
  (void)steps.EnsureVmAutostart(autostartOptions(logger, install.AppPath, settings), ctx);
  return {};
}

Status Uninstall(const std::string& appPath, std::shared_ptr<Logger> logger, PipelineHost& host,
                 const Settings& settings) {
  StepContext& ctx = host.context;
  const PipelineSteps& steps = host.steps;
  if (settings.RequireAdmin) {
    if (auto admin = ensureAdmin(ctx.system); !admin) return admin;
  }
  if (!logger) logger = Logger::create("info");

  auto record = steps.ReadExistingConfig(appPath);
  if (!record) return failure(record);

  // First, so that nothing starts the machine again while it is taken away. A failure
  // must not keep the machine: it is reported once the machine is gone, and the record
  // stays so that running the uninstall again can retry it.
  const Status autostartRemoved =
      steps.RemoveVmAutostart(autostartOptions(logger, appPath, settings), ctx);
  if (!autostartRemoved) logger->warnf("warning: {}", autostartRemoved.error().message());

  // The stop needs only the machine and the tool.
  VmPowerOptions stop;
  stop.Logger = logger;
  stop.VBoxManagePath = settings.VBoxManagePath;
  stop.VmName = settings.VmName;
  if (auto stopped = steps.EnsureVmStopped(stop, ctx); !stopped) return stopped;

  if (auto deleted = steps.EnsureVmDeleted(
          VmRemovalOptions{
              .Logger = logger,
              .VmName = settings.VmName,
              .VBoxManagePath = settings.VBoxManagePath,
              .DataDir = record->VmDiskPath,
          },
          ctx);
      !deleted) {
    return deleted;
  }

  if (auto removed = removeInstallMarkers(appPath, logger.get()); !removed) return removed;
  if (!autostartRemoved) return autostartRemoved;
  return removePrepareConfig(appPath, logger.get());
}

Status removeInstallMarkers(const std::string& appPath, Logger* logger) {
  if (appPath.empty()) return {};
  return removeIfPresent(hostpath::join(appPath, "initvm", ".init_done"),
                         "remove init success marker",
                         "[pipeline:uninstall] removed init success marker", logger);
}

Status removePrepareConfig(const std::string& appPath, Logger* logger) {
  if (appPath.empty()) return {};
  return removeIfPresent(hostpath::join(appPath, "config.json"), "remove install config",
                         "[pipeline:uninstall] removed install config", logger);
}

}  // namespace pelira
