/*
 * Runs installs and uninstalls one at a time, each with a log of its own, and answers the page's
 * questions about the working folder. An install passes the in-process slot, path resolution, the
 * preflight checks, folder creation, the folder's lock file, the log reset and a new logger before
 * it reaches the pipeline. mu_ covers single accesses to ctx_, lastAppPath_ and logWriter_, so
 * queries go on while a run holds runMu_. lastAppPath_ links the calls: runs, the saved form and
 * the config check set it, and the later queries look for their files there.
 */
#include "app/app.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "app/binding_qr_code.hpp"
#include "app/failure_advice.hpp"
#include "app/rfc3339_time.hpp"
#include "pipeline/autostart_state.hpp"
#include "pipeline/install_record.hpp"
#include "pipeline/restart_advice.hpp"
#include "pipeline/step_helpers.hpp"
#include "pipeline/vm_queries.hpp"
#include "platform/file_lock.hpp"
#include "platform/guarded_files.hpp"
#include "platform/host_path.hpp"
#include "platform/open_in_editor.hpp"
#include "platform/process_self.hpp"
#include "support/scoped.hpp"
#include "support/text.hpp"
#include "support/unicode.hpp"

namespace pelira {
namespace {

namespace fs = std::filesystem;

// Text, because the request carries the disk size as text. A run fills in the same value that
// GetSavedParams shows.
constexpr std::string_view kDefaultDiskSizeGB = "120";
constexpr std::string_view kLogsShownLive = "日志输出已通过界面实时显示";
constexpr std::chrono::milliseconds kResetPause{50};
// Mode 0644: everyone may read the log, only its owner may write it.
constexpr fs::perms kLogFilePermissions =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;

// One line a person can act on, after the run's own lines; the error itself goes back
// unchanged to the caller.
void logFailureAdvice(Logger& logger, std::string_view what, const Error& error) {
  logger.error(failureLogLine(what, adviseOnFailure(error.message())));
}

// The error of looking at path (following links), none when it exists.
std::error_code inspect(const std::string& path) {
  // The file status is dropped because a missing path also sets ec. OpenLogFile looks for exactly
  // that error; the existence checks take any error as absent.
  std::error_code ec;
  (void)fs::status(fsPath(path), ec);
  return ec;
}

// Taken by every install and uninstall in their working folder, whichever process runs
// them: two runs on one machine and one set of files would undo each other's work.
Result<std::unique_ptr<HeldFileLock>> holdWorkFolder(const std::string& workDir) {
  // Three outcomes: an error of the locking itself, a null lock when another run holds the file,
  // or the lock. The caller keeps the lock in a local variable, so it lasts until the run returns.
  auto held = tryLockFile(hostpath::join(workDir, std::string(kRunLockName)));
  if (!held) return std::unexpected(held.error());
  if (!*held) return fail(kRunAlreadyInProgress);
  return held;
}

std::string logPath(const std::string& workDir) {
  return hostpath::join(workDir, "install.log");
}

// A folder of a request as a full path: one typed relative ("data\node") or without its
// drive ("\data\node") is taken against this program's current folder and drive, so
// the checks, the log, the record and VirtualBox all see the same full path.
Result<std::string> fullFolderPath(const std::string& path, std::string_view what) {
  // Empty must stay empty: normalizeRequestPaths later reads it as a wish for the default folder.
  if (path.empty()) return path;
  auto full = absolutePath(path);
  if (!full)
    return failf("{} {} cannot be made a full path: {}", what, path, full.error().message());
  return full;
}

// Both paths are resolved before either is stored, so a failure leaves the request as it came.
Status makeRequestPathsFull(PipelineRequest& request) {
  auto app = fullFolderPath(request.AppPath, "app path");
  if (!app) return std::unexpected(app.error());
  auto disk = fullFolderPath(request.VmDiskPath, "vm disk path");
  if (!disk) return std::unexpected(disk.error());
  request.AppPath = std::move(*app);
  request.VmDiskPath = std::move(*disk);
  return {};
}

// The installation record's fields the form shows; its errors carry no prefix.
Result<PrepareResult> readPrepareConfig(const std::string& workDir) {
  if (workDir.empty()) return fail("app path empty");
  auto bytes = readWholeFile(hostpath::join(workDir, std::string(kInstallRecordName)));
  if (!bytes) return std::unexpected(bytes.error());
  return decodeInstallRecord(*bytes);
}

}  // namespace

// lastAppPath_ reads host_ and not the parameter, which has been moved from by then. This relies
// on host_ being declared first in the class, as nic_ does too. The objects AppHost refers to must
// outlive the service.
App::App(AppHost host) : host_(std::move(host)), lastAppPath_(host_.settings.DefaultAppPath) {}

void App::setContext(std::shared_ptr<ShellContext> ctx) {
  std::lock_guard lock(mu_);
  ctx_ = std::move(ctx);
}

// Hands out a shared owner, so callers use the shell after mu_ is released and a long dialog does
// not block the other calls.
std::shared_ptr<ShellContext> App::context() {
  std::lock_guard lock(mu_);
  return ctx_;
}

std::string App::effectiveWorkDir() {
  std::lock_guard lock(mu_);
  return lastAppPath_.empty() ? host_.settings.DefaultAppPath : lastAppPath_;
}

void App::setLastAppPath(const std::string& path) {
  std::lock_guard lock(mu_);
  lastAppPath_ = path;
}

Result<std::optional<std::string>> App::SelectDirectory(const std::string& title) {
  auto ctx = context();
  if (!ctx) return fail("context not ready");
  return ctx->chooseDirectory(title);
}

// AppPath comes first because the disk folder derives from it: "/srv/node" with no disk path gives
// "/srv/node/vmdata". RunPipeline calls this after Preflight, so a refused request gets no folders
// created here.
Status App::normalizeRequestPaths(PipelineRequest& request) {
  if (request.AppPath.empty()) request.AppPath = host_.settings.DefaultAppPath;
  if (request.VmDiskPath.empty()) request.VmDiskPath = hostpath::join(request.AppPath, "vmdata");
  if (request.VmDiskSizeGB.empty()) request.VmDiskSizeGB = kDefaultDiskSizeGB;
  if (auto made = ensureDirExists(request.AppPath); !made) {
    return wrap("create app path failed", made.error());
  }
  if (auto made = ensureDirExists(request.VmDiskPath); !made) {
    return wrap("create vm disk path failed", made.error());
  }
  return {};
}

Status App::RunPipeline(PipelineRequest request) {
  // Does not wait: a second call is refused at once. Being the first local, the slot is released
  // last, after the log is closed and the folder lock is dropped, so the next run here cannot
  // collide with either.
  std::unique_lock slot(runMu_, std::try_to_lock);
  if (!slot.owns_lock()) return fail(kRunAlreadyInProgress);
  if (auto full = makeRequestPathsFull(request); !full) return full;
  // The checks see the request before defaults are filled in, so an empty path reaches them empty.
  // Findings below error level do not stop the run.
  if (auto findings = Preflight(request); hasPreflightError(findings)) {
    return fail(preflightRefusal(findings));
  }
  if (auto normalized = normalizeRequestPaths(request); !normalized) return normalized;
  // Needs the folder to exist, as the lock file lies in it, and comes before the log reset so that
  // a refused run leaves the page's log alone.
  auto held = holdWorkFolder(request.AppPath);
  if (!held) return std::unexpected(held.error());
  emitLogReset();
  auto run = newLogger(request.AppPath);
  if (!run) return std::unexpected(run.error());
  // Set only once the run has its log: a request refused earlier does not move the folder that the
  // queries read.
  setLastAppPath(request.AppPath);
  // Closes the log on every way out, after the advice line below has been written.
  AtScopeExit closer(run->close);
  Status installed =
      host_.pipeline.install(run->logger, request.Uid, request.AppPath, request.VmDiskPath,
                             request.VmDiskSizeGB, request.PreFormatDataDisk);
  if (!installed) logFailureAdvice(*run->logger, "安装", installed.error());
  return installed;
}

std::vector<PreflightFinding> App::Preflight(const PipelineRequest& request) {
  // Calling an empty std::function would throw, so a host without checks yields no findings.
  if (!host_.preflight) return {};
  PipelineRequest full = request;
  // Unusable as a full path: checked as given, and the run refuses it with the reason.
  if (!makeRequestPathsFull(full)) return host_.preflight(request);
  return host_.preflight(full);
}

Status App::RunUninstall(const PipelineRequest& request) {
  std::unique_lock slot(runMu_, std::try_to_lock);
  if (!slot.owns_lock()) return fail(kRunAlreadyInProgress);
  auto workDir = fullFolderPath(
      request.AppPath.empty() ? host_.settings.DefaultAppPath : request.AppPath, "app path");
  if (!workDir) return std::unexpected(workDir.error());
  // Even an uninstall creates the folder, since its lock file and log go there.
  if (auto made = ensureDirExists(*workDir); !made) return wrap("prepare log dir", made.error());
  auto held = holdWorkFolder(*workDir);
  if (!held) return std::unexpected(held.error());
  emitLogReset();
  auto run = newLogger(*workDir);
  if (!run) return std::unexpected(run.error());
  setLastAppPath(*workDir);
  AtScopeExit closer(run->close);
  Status removed = host_.pipeline.uninstall(*workDir, run->logger);
  if (!removed) logFailureAdvice(*run->logger, "卸载", removed.error());
  return removed;
}

bool App::Notify(const std::string& title, const std::string& message) {
  auto ctx = context();
  if (!ctx) return false;
  // The shell answers whether it showed the box; the page needs the opposite, whether it must show
  // the message itself.
  return !ctx->showMessageBox(title, message);
}

Status App::CloseApp() {
  auto ctx = context();
  if (!ctx) return fail("close requested without context");
  ctx->quit();
  return {};
}

StatusMap App::GetStatus() {
  // Every key gets its fallback first, so a query that finds nothing leaves the set of keys
  // complete.
  StatusMap status{
      {"vm", "stopped"},
      {"nic", "-"},
      {"nodeId", ""},
      {"initDone", "false"},
      {"lastUpdate",
       localRfc3339(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()))},
  };
  if (IsVmRunning(host_.runner, host_.settings.VBoxManagePath, host_.settings.VmName)) {
    status["vm"] = "running";
  }
  if (auto nic = nic_.get()) status["nic"] = *nic;
  if (initDone()) status["initDone"] = "true";
  if (auto id = nodeID(); !id.empty()) status["nodeId"] = id;
  return status;
}

std::string App::GetAutostart() {
  AutostartTarget autostart;
  autostart.vmName = host_.settings.VmName;
  autostart.root = host_.settings.AutostartRoot;
  return autostartStatus(autostart, host_.runner, effectiveWorkDir());
}

std::string App::GetRestartAdvice() {
  return pendingRestartAdvice(effectiveWorkDir());
}

std::string App::GetLogs() {
  std::shared_ptr<LogBroadcaster> writer;
  {
    std::lock_guard lock(mu_);
    // Sharing ownership keeps the broadcaster alive if the run ends meanwhile, and its history is
    // read without holding mu_.
    writer = logWriter_;
  }
  if (!writer) return std::string(kLogsShownLive);
  return writer->history();
}

Status App::OpenLogFile() {
  const std::string dir = effectiveWorkDir();
  if (auto made = ensureDirExists(dir); !made) return wrap("prepare log dir failed", made.error());
  const std::string path = logPath(dir);
  std::error_code ec = inspect(path);
  // Only a missing file is created. Any other error, such as denied access to the folder, is
  // reported.
  if (ec == std::errc::no_such_file_or_directory) {
    // Append mode keeps the lines of a run that created the log since the check above.
    auto created = openGuardedFile(path, "ab");
    if (!created) return failf("create log file failed: {}", created.error().message());
    // Closes the new file before the editor opens it.
    created->reset();
    fs::permissions(fsPath(path), kLogFilePermissions, ec);
  } else if (ec) {
    return failf("stat log file failed: stat {}: {}", path, systemErrorText(ec.value()));
  }
  return openInTextEditor(host_.runner, path);
}

PipelineRequest App::GetSavedParams() {
  const std::string defaultDir = host_.settings.DefaultAppPath;
  PipelineRequest saved{
      .Uid = "0",
      .AppPath = defaultDir,
      .VmDiskPath = hostpath::join(defaultDir, "vmdata"),
      .VmDiskSizeGB = std::string(kDefaultDiskSizeGB),
      .PreFormatDataDisk = false,
  };
  // A record that is missing or cannot be decoded leaves all defaults. A readable one replaces
  // only what it gives: a disk size of 500 becomes "500", while 0 keeps "120".
  if (auto record = readPrepareConfig(effectiveWorkDir())) {
    if (!record->AppPath.empty()) saved.AppPath = record->AppPath;
    if (!record->VmDiskPath.empty()) saved.VmDiskPath = record->VmDiskPath;
    if (record->VmDiskSizeGB > 0) saved.VmDiskSizeGB = std::to_string(record->VmDiskSizeGB);
    saved.PreFormatDataDisk = record->VmDiskVariant == "Fixed";
    if (record->Uid > 0) saved.Uid = std::to_string(record->Uid);
  }
  // The record's AppPath may differ from the folder it was read from; later queries follow the
  // returned one.
  setLastAppPath(saved.AppPath);
  return saved;
}

bool App::HasInstallConfig(const std::string& path) {
  // A path that cannot be made full is examined as given.
  const std::string dir =
      path.empty() ? effectiveWorkDir() : fullFolderPath(path, "app path").value_or(path);
  // Happens whatever the check finds, so a new folder without a record becomes the working folder
  // too.
  setLastAppPath(dir);
  return !inspect(hostpath::join(dir, std::string(kInstallRecordName)));
}

std::string App::GetQRCode() {
  const std::string id = nodeID();
  if (id.empty()) return {};
  auto url = qrCodePngDataUrl(bindingLink(host_.settings.BindBaseURL, id));
  return url ? *url : std::string();
}

std::string App::nodeID() {
  const std::string content =
      readFileIfExists(hostpath::join(effectiveWorkDir(), "initvm", "node_id"));
  // Trimming makes a file of mere whitespace count as no identifier and keeps a trailing newline
  // out of the binding link.
  return std::string(trimSpace(content));
}

bool App::initDone() {
  return !inspect(hostpath::join(effectiveWorkDir(), "initvm", ".init_done"));
}

// The previous broadcaster is detached under mu_ but closed outside it, and before the new one
// opens its log. Until the new one is stored, GetLogs answers with its between-runs text.
Result<App::RunLog> App::newLogger(const std::string& workDir) {
  std::shared_ptr<LogBroadcaster> previous;
  {
    std::lock_guard lock(mu_);
    previous = std::move(logWriter_);
    logWriter_.reset();
  }
  if (previous) (void)previous->close();

  auto broadcaster = newLogBroadcaster(context(), logPath(workDir));
  if (!broadcaster) return std::unexpected(broadcaster.error());
  std::shared_ptr<LogBroadcaster> writer = *broadcaster;
  {
    std::lock_guard lock(mu_);
    logWriter_ = writer;
  }
  RunLog run;
  run.logger = Logger::create("info", {}, 0, 0, writer);
  // The action shares ownership of the broadcaster but holds a plain pointer to the service, which
  // must still exist when it runs.
  run.close = [this, writer] {
    (void)writer->close();
    std::lock_guard lock(mu_);
    // Clears only its own broadcaster; one that a later newLogger stored stays.
    if (logWriter_ == writer) logWriter_.reset();
  };
  return run;
}

// Runs before newLogger, so the history forgotten is that of an earlier broadcaster, if one is
// still stored. Without a shell there is neither event nor pause.
void App::emitLogReset() {
  if (auto ctx = context()) {
    ctx->emitEvent(std::string(kPipelineLogResetEvent), std::nullopt);
    // Gives the page time to clear its log before the new run's first line.
    host_.clock.sleepFor(kResetPause);
  }
  std::shared_ptr<LogBroadcaster> writer;
  {
    std::lock_guard lock(mu_);
    writer = logWriter_;
  }
  if (writer) writer->resetHistory();
}

}  // namespace pelira
