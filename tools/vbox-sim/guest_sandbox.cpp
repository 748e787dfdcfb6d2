#include "guest_sandbox.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include "guest_sandbox_exec.hpp"
#include "guest_sandbox_plan.hpp"
#include "support/text.hpp"

namespace vboxsim {
namespace {

namespace fs = std::filesystem;
using namespace sandbox;

// Guest directories that get a directory of their own in the upper layer when the sandbox
// runs without real root: host directories owned by root show as owned by nobody inside a
// user namespace, so the guest could not create anything in them otherwise.
const char* const kUserNamespaceWritable[] = {"var/log", "var/lib", "var/tmp", "var/cache",
                                              "usr/local"};

// Started by root, the guest's root is this unprivileged account (nobody) on the host:
// real root inside would be root over the whole machine.
constexpr unsigned kGuestAccount = 65534;
#ifdef __SANITIZE_THREAD__
// The race detector starts its own thread again in a forked child, and the kernel refuses
// a new user namespace to a process with more than one thread.
constexpr bool kUserNamespaceFromRoot = false;
#else
constexpr bool kUserNamespaceFromRoot = true;
#endif

std::string findIpTool() {
  for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return "";
}

pelira::Result<HostLayout> hostLayout() {
  if (access("/bin/sh", X_OK) != 0) return pelira::fail("/bin/sh is missing");
  HostLayout host;
  host.ipTool = findIpTool();
  if (host.ipTool.empty()) return pelira::fail("the ip tool (iproute2) is not installed");
  const bool root = geteuid() == 0;
  host.userNamespace = !root || kUserNamespaceFromRoot;
  host.dropFromRoot = root && host.userNamespace;
  host.uid = host.dropFromRoot ? kGuestAccount : geteuid();
  host.gid = host.dropFromRoot ? kGuestAccount : getegid();
  return host;
}

bool validNicName(const std::string& name) {
  if (name.empty() || name.size() > 15 || name == "." || name == ".." || name == "lo" ||
      name == "vbox-sim-peer") {
    return false;
  }
  for (unsigned char c : name) {
    if (!std::isalnum(c) && c != '_' && c != '-' && c != '.') return false;
  }
  return true;
}

bool validMac(const std::string& mac) {
  if (mac.size() != 17) return false;
  for (size_t i = 0; i < mac.size(); ++i) {
    bool colon = i % 3 == 2;
    if (colon ? mac[i] != ':' : !std::isxdigit(static_cast<unsigned char>(mac[i]))) return false;
  }
  return true;
}

pelira::Result<void> checkOptions(const GuestSandboxOptions& options) {
  if (options.machineStateDir.empty()) return pelira::fail("machine state dir is required");
  if (!validNicName(options.nicName)) {
    return pelira::failf("invalid network card name '{}'", options.nicName);
  }
  if (!validMac(options.nicMac)) return pelira::failf("invalid mac address '{}'", options.nicMac);
  if (options.command.find('\0') != std::string::npos) {
    return pelira::fail("the guest command contains a NUL byte");
  }
  return {};
}

// "/" as the guest will mirror it.
pelira::Result<std::vector<TopLevelEntry>> listTopLevel() {
  std::vector<TopLevelEntry> entries;
  std::error_code ec;
  for (const auto& item : fs::directory_iterator("/", ec)) {
    TopLevelEntry entry{.name = item.path().filename().string()};
    if (isSpecialTopLevel(entry.name)) continue;
    if (item.is_symlink(ec)) {
      entry.isSymlink = true;
      entry.linkTarget = fs::read_symlink(item.path(), ec).string();
      if (ec) continue;
    } else if (!item.is_directory(ec)) {
      continue;
    } else {
      struct stat info {};
      entry.hostPrivate = stat(item.path().c_str(), &info) == 0 && (info.st_mode & S_IXOTH) == 0;
    }
    entries.push_back(std::move(entry));
  }
  if (ec) return pelira::failf("list /: {}", pelira::systemErrorText(ec));
  return entries;
}

pelira::Result<void> makeDir(const fs::path& path, mode_t mode) {
  if (mkdir(path.c_str(), mode) != 0) {
    if (errno == EEXIST) return {};
    return pelira::failf("create {}: {}", path.string(), pelira::systemErrorText(errno));
  }
  // mkdir applies the umask; the guest must see the lower directory's real mode.
  if (chmod(path.c_str(), mode) != 0) {
    return pelira::failf("chmod {}: {}", path.string(), pelira::systemErrorText(errno));
  }
  return {};
}

mode_t hostMode(const std::string& path, mode_t fallback) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return fallback;
  return info.st_mode & 07777;
}

// The layers become the guest account's, an earlier run's files included: overlayfs
// writes them with the rights of whoever mounted it.
pelira::Result<void> handOver(const fs::path& guestDir, uid_t uid, gid_t gid) {
  for (const char* sub : {"upper", "work", "root"}) {
    const fs::path top = guestDir / sub;
    if (lchown(top.c_str(), uid, gid) != 0) {
      return pelira::failf("chown {}: {}", top.string(), pelira::systemErrorText(errno));
    }
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(top, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (lchown(it->path().c_str(), uid, gid) != 0) {
        return pelira::failf("chown {}: {}", it->path().string(), pelira::systemErrorText(errno));
      }
    }
    if (ec) return pelira::failf("chown {}: {}", top.string(), pelira::systemErrorText(ec));
  }
  return {};
}

// upper/<dir> and work/<dir> for every overlay, and the guest's private /tmp.
pelira::Result<void> prepareLayers(const fs::path& guestDir, const std::vector<TopLevelEntry>& top,
                                   const HostLayout& host) {
  const bool userNamespace = host.userNamespace;
  for (const char* sub : {"upper", "work", "root"}) {
    if (auto ok = makeDir(guestDir / sub, 0755); !ok) return ok;
  }
  for (const auto& entry : top) {
    if (entry.isSymlink) continue;
    if (auto ok = makeDir(guestDir / "upper" / entry.name, hostMode("/" + entry.name, 0755)); !ok) {
      return ok;
    }
    if (auto ok = makeDir(guestDir / "work" / entry.name, 0755); !ok) return ok;
  }
  if (auto ok = makeDir(guestDir / "upper" / "tmp", 01777); !ok) return ok;
  if (userNamespace) {
    for (const char* dir : kUserNamespaceWritable) {
      const std::string hostDir = std::string("/") + dir;
      fs::path upper = guestDir / "upper" / dir;
      if (!fs::is_directory(hostDir) || !fs::is_directory(upper.parent_path())) continue;
      if (auto ok = makeDir(upper, hostMode(hostDir, 0755)); !ok) return ok;
    }
  }
  if (host.dropFromRoot) return handOver(guestDir, host.uid, host.gid);
  return {};
}

// One call per machine at a time: two overlays on the same upper directory would corrupt it.
class MachineLock {
 public:
  static pelira::Result<MachineLock> take(const fs::path& path) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return pelira::failf("open {}: {}", path.string(), pelira::systemErrorText(errno));
    while (flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        int error = errno;
        close(fd);
        return pelira::failf("lock {}: {}", path.string(), pelira::systemErrorText(error));
      }
    }
    return MachineLock(fd);
  }
  MachineLock(MachineLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  MachineLock& operator=(MachineLock&&) = delete;
  ~MachineLock() {
    if (fd_ >= 0) close(fd_);
  }

 private:
  explicit MachineLock(int fd) : fd_(fd) {}
  int fd_;
};

GuestRunResult toResult(PlanOutcome outcome) {
  GuestRunResult result;
  result.output = std::move(outcome.output);
  int status = outcome.commandWaitStatus;
  if (outcome.timedOut) {
    result.timedOut = true;
    result.exitCode = -1;
  } else if (WIFSIGNALED(status)) {
    result.termSignal = WTERMSIG(status);
    result.exitCode = -1;
  } else {
    result.exitCode = WEXITSTATUS(status);
  }
  return result;
}

std::string probe() {
  auto host = hostLayout();
  if (!host) return host.error().message();
  std::string scratch = (fs::temp_directory_path() / "vbox-sim-probe-XXXXXX").string();
  if (mkdtemp(scratch.data()) == nullptr) {
    return "create a scratch directory: " + pelira::systemErrorText(errno);
  }
  SandboxPlan plan = buildProbePlan(scratch, *host);
  auto outcome = executePlan(plan);
  rmdir(scratch.c_str());
  if (!outcome) {
    return (host->userNamespace ? "as a plain user: " : "") + outcome.error().message();
  }
  return "";
}

}  // namespace

std::string guestUpperDir(const std::string& machineStateDir) {
  return (fs::path(machineStateDir) / "guest" / "upper").string();
}

std::string guestSandboxUnavailableReason() {
  static const std::string reason = probe();
  return reason;
}

pelira::Result<GuestRunResult> runInGuestSandbox(const GuestSandboxOptions& options) {
  if (auto ok = checkOptions(options); !ok) return pelira::wrap("guest sandbox", ok.error());
  auto host = hostLayout();
  if (!host) return pelira::wrap("guest sandbox", host.error());
  std::error_code ec;
  fs::path guestDir = fs::absolute(options.machineStateDir, ec) / "guest";
  if (ec)
    return pelira::failf("guest sandbox: {}: {}", options.machineStateDir,
                         pelira::systemErrorText(ec));
  fs::create_directories(guestDir, ec);
  if (ec)
    return pelira::failf("guest sandbox: create {}: {}", guestDir.string(),
                         pelira::systemErrorText(ec));

  auto lock = MachineLock::take(guestDir / "lock");
  if (!lock) return pelira::wrap("guest sandbox", lock.error());
  auto top = listTopLevel();
  if (!top) return pelira::wrap("guest sandbox", top.error());
  if (auto ok = prepareLayers(guestDir, *top, *host); !ok) {
    return pelira::wrap("guest sandbox", ok.error());
  }

  SandboxPlan plan = buildGuestPlan(GuestPlanInput{.guestDir = guestDir.string(),
                                                   .topLevel = *top,
                                                   .nicName = options.nicName,
                                                   .nicMac = options.nicMac,
                                                   .command = options.command,
                                                   .timeoutMs = options.timeoutMs},
                                    *host);
  auto outcome = executePlan(plan);
  if (!outcome) return pelira::wrap("guest sandbox", outcome.error());
  return toResult(std::move(*outcome));
}

}  // namespace vboxsim
