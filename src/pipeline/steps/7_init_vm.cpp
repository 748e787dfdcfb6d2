#include "pipeline/steps/7_init_vm.hpp"

#include <chrono>
#include <filesystem>
#include <string_view>

#include "pipeline/guest_payload.hpp"
#include "pipeline/guest_script/guest_script.hpp"
#include "pipeline/node_id.hpp"
#include "pipeline/replace_file.hpp"
#include "pipeline/step_helpers.hpp"
#include "pipeline/vm_queries.hpp"
#include "platform/host_path.hpp"
#include "support/duration.hpp"
#include "vbox/failure_classifiers.hpp"
#include "vbox/guest_control.hpp"

namespace pelira {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTag = steptag::kInitVm;
constexpr std::chrono::seconds kDefaultLimit{300};
constexpr std::chrono::seconds kRetryPause{10};
constexpr std::int64_t kMarkerCheckTimeoutMs = 60000;
constexpr std::int64_t kGuestCommandTimeoutMs = 300000;
constexpr std::string_view kNodeIdFile = "node_id";
constexpr std::string_view kInitDoneFile = ".init_done";
// Plain text files: nobody needs to run them, and only the installer writes them.
constexpr fs::perms kHostFilePerms =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;

// Everything one guest call needs besides the command.
struct GuestTarget {
  Logger* logger;
  Clock& clock;
  VBoxManage tool;
  std::string vm;
  GuestLogin login;
};

Duration limitOrDefault(Seconds limit) {
  if (limit > Seconds::zero()) return std::chrono::duration_cast<Duration>(limit);
  return kDefaultLimit;
}

// What the guest says about its set-up marker.
enum class InitMark { Missing, Present, LoginRefused };

// Whether the guest script has left its marker. A login the guest refuses while the
// machine runs counts as done only when this installation has recorded a finished set-up
// (the set-up may have changed the account's password); before that, a refusal means the
// configured password is wrong and the guest never received its identity.
Result<InitMark> checkInitDone(const GuestTarget& guest, bool initRecorded) {
  const std::string test =
      fmt::format("test -f {} && echo OK || echo MISS", guestfile::kInitDoneMark);
  auto checked = guestRun(guest.tool, guest.vm, guest.login, kMarkerCheckTimeoutMs, test,
                          Output::out().withStderrToLog(guest.logger).withStderrCaptured());
  if (checked.ok()) {
    return checked.text.find("OK") != std::string::npos ? InitMark::Present : InitMark::Missing;
  }
  if (isGuestLoginRefused(checked.failureText())) {
    auto running = isVmActive(guest.tool, guest.vm);
    if (running && *running) {
      if (!initRecorded) return InitMark::LoginRefused;
      logStepInfo(guest.logger, kTag, "guest auth failed, treat as init done");
      return InitMark::Present;
    }
  }
  return std::unexpected(checked.error());
}

// Runs one shell command in the guest, again every 10 s while the guest is not ready,
// until the next pause would pass the deadline.
Status runGuestCommand(const GuestTarget& guest, const std::string& command, Seconds limit) {
  const Duration wait = limitOrDefault(limit);
  const TimePoint deadline = guest.clock.now() + wait;
  for (int attempt = 1;; ++attempt) {
    logStepInfo(guest.logger, kTag, "guest cmd attempt {}: {}", attempt, command);
    auto ran = guestRun(guest.tool, guest.vm, guest.login, kGuestCommandTimeoutMs, command,
                        Output::all().alsoToLog(guest.logger));
    if (ran.ok()) return {};
    logStepInfo(guest.logger, kTag, "guest cmd failed: {}", ran.error().message());
    if (!isGuestNotReady(ran.failureText())) return std::unexpected(ran.error());
    if (guest.clock.now() + kRetryPause > deadline) {
      return failf("guest command timed out after {}: {}", formatDuration(wait),
                   ran.error().message());
    }
    logStepInfo(guest.logger, kTag, "guest not ready, retry after {}", formatDuration(kRetryPause));
    guest.clock.sleepFor(kRetryPause);
  }
}

Status applyInitPayload(const GuestTarget& guest, const std::string& nodeId, bool initRecorded,
                        Seconds limit) {
  const std::string command = buildInstallCommand(guestInitScriptTemplate(), nodeId);
  auto applied = runGuestCommand(guest, command, limit);
  if (applied) {
    logStepInfo(guest.logger, kTag, "init payload applied");
    return {};
  }
  // The script may have finished its work and failed only at the end.
  if (auto done = checkInitDone(guest, initRecorded); done && *done == InitMark::Present) {
    logStepInfo(guest.logger, kTag, "init payload failed but init marker exists, treat as success");
    return {};
  }
  return wrap("apply init payload failed", applied.error());
}

void writeInitSuccessMarker(const std::string& workDir, const std::string& nodeId, Logger* logger) {
  if (workDir.empty()) return;
  auto written = replaceFileContents(hostpath::join(workDir, std::string(kInitDoneFile)), nodeId,
                                     kHostFilePerms);
  if (!written) {
    logStepInfo(logger, kTag, "write init success marker failed: {}", written.error().message());
  }
}

// Whether an earlier run of this installation finished the set-up for this identifier.
bool initRecorded(const std::string& workDir, const std::string& nodeId) {
  return readFileIfExists(hostpath::join(workDir, std::string(kInitDoneFile))) == nodeId;
}

// The identifier in node_id exactly as stored, or a new one written there.
Result<std::string> loadOrCreateNodeId(const std::string& workDir, const NodeIdSource& newNodeId,
                                       Logger* logger) {
  const std::string path = hostpath::join(workDir, std::string(kNodeIdFile));
  std::string existing = readFileIfExists(path);
  if (!existing.empty()) {
    logStepInfo(logger, kTag, "using existing node id: {}", existing);
    return existing;
  }
  auto created = newNodeId();
  if (!created) return wrap("generate node id failed", created.error());
  // Replaced whole, so a reader never finds the file half written.
  if (auto written = replaceFileContents(path, *created, kHostFilePerms); !written) {
    return wrap("write node id failed", written.error());
  }
  logStepInfo(logger, kTag, "generated new node id: {}", *created);
  return created;
}

}  // namespace

Result<InitVmResult> initializeVmWith(const InitVmOptions& options, StepContext& ctx,
                                      const NodeIdSource& newNodeId) {
  Logger* logger = options.Logger.get();
  if (logger == nullptr) return fail("logger is required");
  if (options.VmName.empty()) return fail("vm name is required");
  if (options.VmUser.empty()) return fail("vm user is required");
  if (options.VmPassword.empty()) return fail("vm password is required");
  if (options.VBoxManagePath.empty()) return fail("vbox manage path is required");

  if (auto made = ensureDirExists(options.InitWorkDir); !made) {
    return wrap("work dir ensure failed", made.error());
  }
  auto nodeId = loadOrCreateNodeId(options.InitWorkDir, newNodeId, logger);
  if (!nodeId) return std::unexpected(nodeId.error());
  logStepInfo(logger, kTag, "initializing VM with node id {}", *nodeId);

  const GuestTarget guest{logger,
                          ctx.clock,
                          VBoxManage(ctx.runner, options.VBoxManagePath),
                          options.VmName,
                          {options.VmUser, options.VmPassword}};
  const bool recorded = initRecorded(options.InitWorkDir, *nodeId);
  auto done = checkInitDone(guest, recorded);
  if (done && *done == InitMark::Present) {
    logStepInfo(logger, kTag, "init mark exists, skip");
    writeInitSuccessMarker(options.InitWorkDir, *nodeId, logger);
    return InitVmResult{*nodeId};
  }
  if (done && *done == InitMark::LoginRefused) {
    return failf("guest refused the login of user {} on vm {}: check the vm password",
                 options.VmUser, options.VmName);
  }
  if (!done) logStepInfo(logger, kTag, "check init mark failed: {}", done.error().message());

  if (auto applied = applyInitPayload(guest, *nodeId, recorded, options.GuestCommandTimeout);
      !applied) {
    return std::unexpected(applied.error());
  }
  writeInitSuccessMarker(options.InitWorkDir, *nodeId, logger);
  return InitVmResult{*nodeId};
}

Result<InitVmResult> InitializeVm(const InitVmOptions& options, StepContext& ctx) {
  return initializeVmWith(options, ctx, [] { return genRandomNodeId(); });
}

}  // namespace pelira
