// Runs in forked copies of a possibly multi-threaded process: only system calls and
// reads of the prepared plan here, no allocation, no locks, no exceptions.

#include "guest_sandbox_child.hpp"

#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vboxsim::sandbox {
namespace {

using Kind = SetupStep::Kind;

char* const kToolEnvironment[] = {const_cast<char*>("PATH=/usr/sbin:/usr/bin:/sbin:/bin"),
                                  const_cast<char*>("LC_ALL=C"), nullptr};

void appendText(char* buffer, size_t capacity, const char* text) {
  size_t used = strnlen(buffer, capacity);
  if (used + 1 >= capacity) return;
  size_t room = capacity - used - 1;
  size_t n = strnlen(text, room);
  memcpy(buffer + used, text, n);
  buffer[used + n] = '\0';
}

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void sendReport(int fd, const ChildReport& report) {
  writeAll(fd, reinterpret_cast<const char*>(&report), sizeof report);
}

void sendFailure(int fd, int32_t step, int error, const char* detail = "") {
  ChildReport report;
  report.kind = ChildReport::kFailure;
  report.step = step;
  report.error = error;
  appendText(report.detail, sizeof report.detail, detail);
  sendReport(fd, report);
}

// Handlers and masks of the caller must not reach the guest (an ignored SIGPIPE would
// survive exec and change how pipelines in guest scripts end).
void resetSignals() {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

long long monotonicMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool writeFileText(const char* path, const char* text, size_t size, unsigned mode) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return false;
  bool ok = writeAll(fd, text, size) && fchmod(fd, mode) == 0;
  int saved = errno;
  close(fd);
  errno = saved;
  return ok;
}

// Runs one tool with its standard error captured into detail; true on exit status 0.
bool runTool(const ToolCall& call, char* detail, size_t capacity) {
  int errPipe[2];
  int inPipe[2];
  if (pipe2(errPipe, O_CLOEXEC) != 0) return false;
  if (pipe2(inPipe, O_CLOEXEC) != 0) {
    int saved = errno;
    close(errPipe[0]);
    close(errPipe[1]);
    errno = saved;
    return false;
  }
  // Small enough for the pipe's buffer, so it can be written before the tool reads.
  bool fed = writeAll(inPipe[1], call.input.data(), call.input.size());
  close(inPipe[1]);
  pid_t pid = fed ? fork() : -1;
  if (pid < 0) {
    int saved = errno;
    close(inPipe[0]);
    close(errPipe[0]);
    close(errPipe[1]);
    errno = saved;
    return false;
  }
  if (pid == 0) {
    dup2(inPipe[0], 0);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) dup2(null, 1);
    dup2(errPipe[1], 2);
    execve(call.argv[0], call.argv.data(), kToolEnvironment);
    _exit(127);
  }
  close(inPipe[0]);
  close(errPipe[1]);
  detail[0] = '\0';
  for (const char* arg : call.argv) {
    if (arg == nullptr) break;
    appendText(detail, capacity, arg);
    appendText(detail, capacity, " ");
  }
  appendText(detail, capacity, "said: ");
  size_t used = strnlen(detail, capacity);
  char sink[256];
  for (;;) {
    char* into = used + 1 < capacity ? detail + used : sink;
    size_t room = used + 1 < capacity ? capacity - used - 1 : sizeof sink;
    ssize_t n = read(errPipe[0], into, room);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (into != sink) used += static_cast<size_t>(n);
  }
  detail[used] = '\0';
  while (used > 0 && (detail[used - 1] == '\n' || detail[used - 1] == ' ')) detail[--used] = '\0';
  close(errPipe[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  errno = 0;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool setUpNetwork(const NetworkSetup& net, char* detail, size_t capacity) {
  // A failed batch stops at its first line, the card's creation, so the second starts clean.
  return runTool(net.withDummy, detail, capacity) || runTool(net.withVeth, detail, capacity);
}

bool pivotInto(const char* path) {
  if (chdir(path) != 0) return false;
  // pivot_root(".", ".") stacks the old root over the new one; detaching it leaves the
  // guest root alone, with no path back to the host's tree.
  if (syscall(SYS_pivot_root, ".", ".") == 0) {
    if (umount2(".", MNT_DETACH) != 0) return false;
  } else if (errno != EINVAL || chroot(".") != 0) {
    // EINVAL: the host root cannot be pivoted (an initramfs); chroot is enough for a
    // namespace that dies with the call.
    return false;
  }
  return chdir("/") == 0;
}

bool runStep(const SetupStep& step, const NetworkSetup& net, char* detail, size_t capacity) {
  const char* path = step.path.c_str();
  switch (step.kind) {
    case Kind::MakeMountsPrivate:
      return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    case Kind::ChangeDir:
      return chdir(path) == 0;
    case Kind::MakeDir:
      if (mkdir(path, step.mode) != 0 && errno != EEXIST) return false;
      return chmod(path, step.mode) == 0;
    case Kind::Mount:
      return mount(step.source.c_str(), path, step.fsType.empty() ? nullptr : step.fsType.c_str(),
                   step.flags, step.data.empty() ? nullptr : step.data.c_str()) == 0;
    case Kind::BindFileIfPresent: {
      struct stat info;
      if (lstat(path, &info) != 0 || !S_ISREG(info.st_mode)) return true;
      return mount(step.source.c_str(), path, nullptr, MS_BIND, nullptr) == 0;
    }
    case Kind::WriteFile:
      return writeFileText(path, step.source.data(), step.source.size(), step.mode);
    case Kind::Symlink:
      return symlink(step.source.c_str(), path) == 0;
    case Kind::SetUpNetwork:
      return setUpNetwork(net, detail, capacity);
    case Kind::PivotRoot:
      return pivotInto(path);
    case Kind::RemountRootReadOnly:
      return mount(nullptr, "/", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | MS_NOSUID | MS_NODEV,
                   nullptr) == 0;
  }
  errno = EINVAL;
  return false;
}

[[noreturn]] void execCommand(const SandboxPlan& plan, ChildPipes pipes) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, 0);
  } else {
    close(0);
  }
  dup2(pipes.outputWrite, 1);
  dup2(pipes.outputWrite, 2);
  // Nothing of the caller's stays open in the guest; the report pipe closes on exec, so
  // a failing exec can still be told.
  syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
  execve(plan.command.argv[0], plan.command.argv.data(), plan.envp.data());
  sendFailure(pipes.reportWrite, ChildReport::kExec, errno);
  _exit(127);
}

// pid 1 of the new pid namespace.
[[noreturn]] void runGuestInit(const SandboxPlan& plan, ChildPipes pipes) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // The supervisor's death (its parent gave up on it) takes the whole guest with it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  umask(022);
  char detail[sizeof ChildReport{}.detail];
  for (size_t i = 0; i < plan.steps.size(); ++i) {
    detail[0] = '\0';
    errno = 0;
    if (runStep(plan.steps[i], plan.network, detail, sizeof detail)) continue;
    if (plan.steps[i].optional) continue;
    sendFailure(pipes.reportWrite, static_cast<int32_t>(i), errno, detail);
    _exit(1);
  }
  if (!plan.runCommand) {
    ChildReport report;
    report.kind = ChildReport::kCommandEnded;
    sendReport(pipes.reportWrite, report);
    _exit(0);
  }
  // Blocked before the fork so that the command's end cannot slip past sigtimedwait.
  sigset_t childSignal;
  sigemptyset(&childSignal);
  sigaddset(&childSignal, SIGCHLD);
  sigprocmask(SIG_BLOCK, &childSignal, nullptr);
  pid_t command = fork();
  if (command < 0) {
    sendFailure(pipes.reportWrite, ChildReport::kFork, errno);
    _exit(1);
  }
  if (command == 0) execCommand(plan, pipes);
  close(pipes.outputWrite);
  // The limit counts from the command's start, as a guest's own does. As init this
  // process reaps everything; the call ends with the command itself (or the limit), and
  // the kernel kills whatever is left when this process exits.
  long long startMs = monotonicMs();
  ChildReport report;
  report.kind = ChildReport::kCommandEnded;
  for (;;) {
    int status = 0;
    pid_t pid = waitpid(-1, &status, plan.timeoutMs > 0 ? WNOHANG : 0);
    if (pid == command) {
      report.waitStatus = status;
      break;
    }
    if (pid > 0 || (pid < 0 && errno == EINTR)) continue;
    if (pid < 0) _exit(1);
    long long left = startMs + plan.timeoutMs - monotonicMs();
    if (left <= 0) {
      report.timedOut = 1;
      break;
    }
    timespec wait = {static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000};
    sigtimedwait(&childSignal, nullptr, &wait);
  }
  sendReport(pipes.reportWrite, report);
  _exit(0);
}

void closeAllBut(int a, int b) {
  unsigned low = static_cast<unsigned>(a < b ? a : b);
  unsigned high = static_cast<unsigned>(a < b ? b : a);
  if (low > 3) syscall(SYS_close_range, 3U, low - 1, 0U);
  if (high > low + 1) syscall(SYS_close_range, low + 1, high - 1, 0U);
  syscall(SYS_close_range, high + 1, ~0U, 0U);
}

bool writeProcFile(const char* path, const char* text) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = writeAll(fd, text, strlen(text));
  int saved = errno;
  close(fd);
  errno = saved;
  return ok;
}

}  // namespace

void runSupervisor(const SandboxPlan& plan, ChildPipes pipes, pid_t parent) {
  // Pipes of another call running at the same time may have been copied into this process;
  // holding them would keep that call waiting for its end of output until this one ends.
  closeAllBut(pipes.outputWrite, pipes.reportWrite);
  resetSignals();
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(1);

  if (!plan.enterFirst.empty() && chdir(plan.enterFirst.c_str()) != 0) {
    sendFailure(pipes.reportWrite, ChildReport::kEnter, errno);
    _exit(1);
  }
  if (plan.dropToUid >= 0 &&
      (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(plan.dropToGid)) != 0 ||
       setuid(static_cast<uid_t>(plan.dropToUid)) != 0)) {
    sendFailure(pipes.reportWrite, ChildReport::kDropRoot, errno);
    _exit(1);
  }

  int flags = CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWPID;
  if (plan.userNamespace) {
    flags |= CLONE_NEWUSER;
    // A process that changed its uid is not dumpable, which makes its /proc files root's
    // and the identity maps below unwritable.
    prctl(PR_SET_DUMPABLE, 1);
  }
  if (unshare(flags) != 0) {
    sendFailure(pipes.reportWrite, ChildReport::kUnshare, errno);
    _exit(1);
  }
  if (plan.userNamespace) {
    if (!writeProcFile("/proc/self/setgroups", "deny") ||
        !writeProcFile("/proc/self/uid_map", plan.uidMap.c_str()) ||
        !writeProcFile("/proc/self/gid_map", plan.gidMap.c_str())) {
      sendFailure(pipes.reportWrite, ChildReport::kIdentity, errno);
      _exit(1);
    }
  }

  pid_t init = fork();
  if (init < 0) {
    sendFailure(pipes.reportWrite, ChildReport::kFork, errno);
    _exit(1);
  }
  if (init == 0) runGuestInit(plan, pipes);
  close(pipes.outputWrite);

  int status = 0;
  while (waitpid(init, &status, 0) < 0 && errno == EINTR) {
  }
  ChildReport report;
  report.kind = ChildReport::kSupervisorEnded;
  report.waitStatus = status;
  sendReport(pipes.reportWrite, report);
  _exit(0);
}

}  // namespace vboxsim::sandbox
