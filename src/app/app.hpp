#pragma once
// The UI service the page calls: picks the working directory, fills the request's
// defaults, starts the install or uninstall with a fresh run log, and answers status
// questions. Calls may overlap (a status poll while a run blocks for minutes); the
// service's own state is guarded only for each access, never across a run.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/cached_nic.hpp"
#include "app/log_broadcaster.hpp"
#include "app/pipeline_request.hpp"
#include "app/pipeline_runner.hpp"
#include "app/shell_context.hpp"
#include "log/logger.hpp"
#include "pipeline/preflight/preflight.hpp"
#include "pipeline/settings.hpp"
#include "platform/clock.hpp"
#include "platform/network_adapters.hpp"
#include "platform/process_runner.hpp"
#include "support/error.hpp"

namespace pelira {

// What the service runs on.
struct AppHost {
  PipelineRunner& pipeline;
  ProcessRunner& runner;  // the running-machine check and the text editor
  NetworkAdapterSource& adapters;
  Clock& clock;       // the pause after a log reset, the age of the status's adapter
  Settings settings;  // DefaultAppPath, VBoxManagePath, VmName, BindBaseURL, AutostartRoot
  // The checks before an install; empty: none.
  std::function<std::vector<PreflightFinding>(const PipelineRequest&)> preflight{};
};

// The refusal of a second install or uninstall while one runs.
inline constexpr const char* kRunAlreadyInProgress =
    "another install or uninstall is already running; wait for it to finish";

// The file in the working folder that every install and uninstall holds while it runs.
inline constexpr const char* kRunLockName = "run.lock";

// The status map's keys, always these five: callers may rely on the set.
using StatusMap = std::map<std::string, std::string>;

class App {
 public:
  explicit App(AppHost host);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The shell's start-up hook: the context for dialogs, events and quitting.
  void setContext(std::shared_ptr<ShellContext> ctx);

  // The folder the user chose, "" when cancelled, nullopt when the shell has no chooser
  // and the page must ask; "context not ready" before the start-up hook.
  Result<std::optional<std::string>> SelectDirectory(const std::string& title);
  // The whole installation with the request's defaults filled in. Fails with
  // kRunAlreadyInProgress at once while another run holds the service or, in any process,
  // the working folder's kRunLockName,
  // "create app path failed: ...", "create vm disk path failed: ...", the run log's
  // error, or the first step's error unchanged.
  Status RunPipeline(PipelineRequest request);
  // What would stop an install with this request, or is worth knowing before it; the
  // same checks RunPipeline makes first, refusing with every error's message, one a line.
  std::vector<PreflightFinding> Preflight(const PipelineRequest& request);
  // The whole uninstallation of the request's AppPath (default when empty); refused like
  // RunPipeline while another run holds the service.
  Status RunUninstall(const PipelineRequest& request);
  // Shows the shell's message box. true when the shell has none and the page must show
  // the message itself.
  bool Notify(const std::string& title, const std::string& message);
  // Asks the shell to quit; "close requested without context" before the start-up hook.
  Status CloseApp();
  // A fresh look at the machine and the node: vm, nic, nodeId, initDone and lastUpdate.
  // Runs at most one VBoxManage process, takes the adapter from a detection at most
  // kNicDetectionLifetime old, and never waits for a run.
  StatusMap GetStatus();
  // The machine's start at boot: "on", "off" or "error: <why>". Asks the host's scheduler
  // only while a registration exists.
  std::string GetAutostart();
  // Why an installer of the last install asked for a restart of the computer, while the
  // computer has not restarted since; empty otherwise.
  std::string GetRestartAdvice();
  // The current run's kept log lines, or "日志输出已通过界面实时显示" between runs.
  std::string GetLogs();
  // Opens install.log of the working directory in the text editor, creating it empty
  // when missing. Fails with "prepare log dir failed: ...", "stat log file failed: ...",
  // "create log file failed: ..." or the editor's start error.
  Status OpenLogFile();
  // The form values from the installation record of the working directory, defaults for
  // whatever it does not give; the working directory becomes the returned AppPath.
  PipelineRequest GetSavedParams();
  // Whether config.json exists in path (the working directory when path is empty); the
  // directory examined becomes the working directory.
  bool HasInstallConfig(const std::string& path);
  // The binding link's QR code as a PNG data URL; "" without a node identifier or when
  // encoding fails.
  std::string GetQRCode();

  // The run's Logger over a new broadcaster of <workDir>/install.log, and the action that
  // closes it at the end of the run. Fails with the broadcaster's error.
  struct RunLog {
    std::shared_ptr<Logger> logger;
    std::function<void()> close;
  };
  Result<RunLog> newLogger(const std::string& workDir);
  // Tells the page to clear its log, then forgets the current broadcaster's history.
  void emitLogReset();
  // The shell's context; none before the start-up hook.
  std::shared_ptr<ShellContext> context();

 private:
  std::string effectiveWorkDir();
  void setLastAppPath(const std::string& path);
  Status normalizeRequestPaths(PipelineRequest& request);
  std::string nodeID();
  bool initDone();

  AppHost host_;
  CachedNic nic_{host_.adapters, host_.clock};
  std::mutex mu_;  // guards the three fields below, each access only
  std::shared_ptr<ShellContext> ctx_;
  std::string lastAppPath_;
  std::shared_ptr<LogBroadcaster> logWriter_;
  // Held for a whole install or uninstall, besides the working folder's lock file: runs
  // on different folders still share one machine.
  std::mutex runMu_;
};

}  // namespace pelira
