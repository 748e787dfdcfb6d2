#include "guest_sandbox_exec.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "guest_sandbox_child.hpp"
#include "support/text.hpp"

namespace vboxsim::sandbox {
namespace {

using Clock = std::chrono::steady_clock;

// The guest's init enforces the limit itself; this is only the backstop for a sandbox
// whose setup hangs.
constexpr auto kSupervisorGrace = std::chrono::seconds(30);
constexpr auto kTeardownWait = std::chrono::seconds(5);

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

pelira::Result<void> openPipe(Pipe& pipe) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    return pelira::failf("create pipe: {}", pelira::systemErrorText(errno));
  pipe.read = Fd(fds[0]);
  pipe.write = Fd(fds[1]);
  return {};
}

// Remaining milliseconds until deadline for poll(), -1 without one.
int pollTimeout(std::optional<Clock::time_point> deadline) {
  if (!deadline) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Reads fd until every writer has closed it or the deadline passes; false on the latter.
bool drain(int fd, std::optional<Clock::time_point> deadline, std::string& into) {
  char buffer[65536];
  for (;;) {
    pollfd entry{.fd = fd, .events = POLLIN, .revents = 0};
    int ready = poll(&entry, 1, pollTimeout(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return true;
    }
    if (ready == 0) return false;
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return true;
    into.append(buffer, static_cast<size_t>(n));
  }
}

std::string stageText(const SandboxPlan& plan, int32_t step) {
  switch (step) {
    case ChildReport::kUnshare:
      return plan.userNamespace ? "create user, mount, network and pid namespaces"
                                : "create mount, network and pid namespaces";
    case ChildReport::kIdentity:
      return "map the caller to root in the user namespace";
    case ChildReport::kEnter:
      return "enter " + plan.enterFirst;
    case ChildReport::kDropRoot:
      return fmt::format("become the unprivileged account {}:{}", plan.dropToUid, plan.dropToGid);
    case ChildReport::kFork:
      return "start a process in the guest";
    case ChildReport::kExec:
      return "run " +
             (plan.command.args.empty() ? std::string("the command") : plan.command.args.front()) +
             " in the guest";
    default:
      if (step >= 0 && static_cast<size_t>(step) < plan.steps.size()) return plan.steps[step].what;
      return "set up the guest";
  }
}

std::string failureText(const SandboxPlan& plan, const ChildReport& report) {
  std::string text = stageText(plan, report.step);
  std::string detail(report.detail, strnlen(report.detail, sizeof report.detail));
  if (report.error != 0) {
    text += ": " + pelira::systemErrorText(report.error);
    if (!detail.empty()) text += " (" + detail + ")";
  } else {
    text += ": " + (detail.empty() ? std::string("failed") : detail);
  }
  return text;
}

}  // namespace

pelira::Result<PlanOutcome> executePlan(SandboxPlan& plan) {
  plan.freeze();
  Pipe output;
  Pipe reports;
  if (auto ok = openPipe(output); !ok) return std::unexpected(ok.error());
  if (auto ok = openPipe(reports); !ok) return std::unexpected(ok.error());

  pid_t self = getpid();
  pid_t supervisor = fork();
  if (supervisor < 0) return pelira::failf("start the sandbox: {}", pelira::systemErrorText(errno));
  if (supervisor == 0) {
    runSupervisor(plan,
                  ChildPipes{.outputWrite = output.write.get(), .reportWrite = reports.write.get()},
                  self);
  }
  output.write.reset();
  reports.write.reset();

  PlanOutcome outcome;
  std::optional<Clock::time_point> deadline;
  if (plan.timeoutMs > 0) {
    deadline = Clock::now() + std::chrono::milliseconds(plan.timeoutMs) + kSupervisorGrace;
  }
  // Every process of the guest holds the output pipe, so its end means the guest is gone.
  bool killed = false;
  if (!drain(output.read.get(), deadline, outcome.output)) {
    // The supervisor's death takes the guest's init, and so the guest, with it.
    kill(supervisor, SIGKILL);
    killed = true;
    drain(output.read.get(), Clock::now() + kTeardownWait, outcome.output);
  }
  int status = 0;
  while (waitpid(supervisor, &status, 0) < 0 && errno == EINTR) {
  }

  std::string raw;
  drain(reports.read.get(), Clock::now() + kTeardownWait, raw);
  std::vector<ChildReport> records(raw.size() / sizeof(ChildReport));
  memcpy(records.data(), raw.data(), records.size() * sizeof(ChildReport));

  const ChildReport* commandEnd = nullptr;
  const ChildReport* supervisorEnd = nullptr;
  for (const auto& record : records) {
    if (record.kind == ChildReport::kFailure) return pelira::fail(failureText(plan, record));
    if (record.kind == ChildReport::kCommandEnded) commandEnd = &record;
    if (record.kind == ChildReport::kSupervisorEnded) supervisorEnd = &record;
  }
  if (killed) return pelira::fail("the guest did not stop after its time limit");
  if (supervisorEnd == nullptr) return pelira::fail("the sandbox ended without a result");
  if (commandEnd == nullptr) {
    int init = supervisorEnd->waitStatus;
    if (WIFSIGNALED(init)) {
      return pelira::failf("the guest's init was killed by signal {}", WTERMSIG(init));
    }
    return pelira::failf("the guest's init ended with status {}", WEXITSTATUS(init));
  }
  outcome.timedOut = commandEnd->timedOut != 0;
  outcome.commandWaitStatus = commandEnd->waitStatus;
  return outcome;
}

}  // namespace vboxsim::sandbox
