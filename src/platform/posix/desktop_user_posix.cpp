#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <thread>

#include "platform/desktop_user.hpp"
#include "platform/posix/program_lookup.hpp"
#include "support/text.hpp"

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

extern char** environ;

namespace pelira {
namespace {

std::optional<unsigned> idFrom(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  unsigned id = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), id);
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return id;
}

// The variables the child sees: ours, less those that describe root or how we were
// elevated, plus the user's own identity and (where they exist) session folders.
std::vector<std::string> userEnvironment(const DesktopUser& user) {
  static const char* const kDropped[] = {"HOME",
                                         "USER",
                                         "LOGNAME",
                                         "SHELL",
                                         "MAIL",
                                         "XDG_RUNTIME_DIR",
                                         "DBUS_SESSION_BUS_ADDRESS",
                                         "PKEXEC_UID"};
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    bool dropped = name.starts_with("SUDO_");
    for (const char* d : kDropped) dropped = dropped || name == d;
    if (!dropped) env.emplace_back(entry);
  }
  env.push_back("HOME=" + user.home);
  env.push_back("USER=" + user.name);
  env.push_back("LOGNAME=" + user.name);
  env.push_back("SHELL=" + user.shell);
  const std::string runtime = "/run/user/" + std::to_string(user.uid);
  struct stat info {};
  if (::stat(runtime.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == user.uid) {
    env.push_back("XDG_RUNTIME_DIR=" + runtime);
    if (::access((runtime + "/bus").c_str(), F_OK) == 0) {
      env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus");
    }
  }
  return env;
}

std::vector<gid_t> groupsOf(const DesktopUser& user) {
  int count = 32;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  while (::getgrouplist(user.name.c_str(), user.gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count) + 1);
    count = static_cast<int>(groups.size());
  }
  groups.resize(static_cast<std::size_t>(count));
  if (groups.empty()) groups.push_back(user.gid);
  return groups;
}

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> ptrs;
  for (auto& t : texts) ptrs.push_back(t.data());
  ptrs.push_back(nullptr);
  return ptrs;
}

// Between fork and exec only async-signal-safe calls: everything was prepared before.
[[noreturn]] void becomeUserAndExec(const DesktopUser& user, const std::vector<gid_t>& groups,
                                    const char* path, char* const* argv, char* const* envp,
                                    int nullFd, int reportFd, int maxFd) {
  int failed = 0;
  ::setsid();
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
  for (int fd = 0; fd < 3; ++fd) {
    if (::dup2(nullFd, fd) < 0) failed = errno;
  }
  // Nothing of ours (sockets, files) may reach a program that runs as someone else.
#ifdef SYS_close_range
  const bool marked = ::syscall(SYS_close_range, 3U, UINT_MAX, CLOSE_RANGE_CLOEXEC) == 0;
#else
  const bool marked = false;
#endif
  if (!marked) {
    for (int fd = 3; fd <= maxFd; ++fd) {
      if (fd != reportFd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  // Groups first, then the group, then the user: each later step gives up the right the
  // earlier ones need.
  if (failed == 0 && ::setgroups(groups.size(), groups.data()) != 0) failed = errno;
  if (failed == 0 && ::setgid(user.gid) != 0) failed = errno;
  if (failed == 0 && ::setuid(user.uid) != 0) failed = errno;
  if (failed == 0 && (::getuid() != user.uid || ::geteuid() != user.uid)) failed = EPERM;
  if (failed == 0) {
    if (::chdir(user.home.c_str()) != 0) (void)::chdir("/");
    ::execve(path, argv, envp);
    failed = errno;
  }
  (void)!::write(reportFd, &failed, sizeof(failed));
  ::_exit(127);
}

}  // namespace

std::optional<DesktopUser> desktopUser(EnvironmentVariables& environment) {
  if (::geteuid() != 0) return std::nullopt;
  auto uid = idFrom(environment.lookup("SUDO_UID"));
  auto gid = idFrom(environment.lookup("SUDO_GID"));
  if (!uid) {
    uid = idFrom(environment.lookup("PKEXEC_UID"));
    gid.reset();
  }
  if (!uid || *uid == 0) return std::nullopt;

  DesktopUser user{.uid = *uid,
                   .gid = gid.value_or(*uid),
                   .name = {},
                   .home = "/",
                   .shell = "/bin/sh",
                   .sid = {}};
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16 * 1024);
  if (::getpwuid_r(*uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
    user.name = found->pw_name;
    if (!gid) user.gid = found->pw_gid;
    if (found->pw_dir && *found->pw_dir) user.home = found->pw_dir;
    if (found->pw_shell && *found->pw_shell) user.shell = found->pw_shell;
  } else if (auto name = environment.lookup("SUDO_USER")) {
    user.name = *name;
  }
  return user;
}

Status handFileTo(const std::string& path, const DesktopUser& user) {
  if (::lchown(path.c_str(), user.uid, user.gid) != 0) {
    return failf("give {} to {}: {}", path, user.name, systemErrorText(errno));
  }
  return {};
}

Status launchDetachedAs(const DesktopUser& user, const std::string& program,
                        const std::vector<std::string>& args) {
  auto path = posix::lookPath(program);
  if (!path) return std::unexpected(path.error());
  std::vector<std::string> argvTexts{program};
  argvTexts.insert(argvTexts.end(), args.begin(), args.end());
  std::vector<std::string> envTexts = userEnvironment(user);
  std::vector<char*> argv = pointersTo(argvTexts);
  std::vector<char*> envp = pointersTo(envTexts);
  const std::vector<gid_t> groups = groupsOf(user);
  const long openMax = ::sysconf(_SC_OPEN_MAX);
  const int maxFd = openMax > 0 && openMax < INT_MAX ? static_cast<int>(openMax) : 65536;

  const int nullFd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (nullFd < 0) return failf("fork/exec {}: {}", *path, systemErrorText(errno));
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    const int err = errno;
    ::close(nullFd);
    return failf("fork/exec {}: {}", *path, systemErrorText(err));
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    becomeUserAndExec(user, groups, path->c_str(), argv.data(), envp.data(), nullFd, report[1],
                      maxFd);
  }
  const int forkErr = errno;
  ::close(report[1]);
  ::close(nullFd);
  if (pid < 0) {
    ::close(report[0]);
    return failf("fork/exec {}: {}", *path, systemErrorText(forkErr));
  }
  // The report pipe closes on a successful exec; otherwise it carries the error.
  int childErr = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &childErr, sizeof(childErr));
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  auto reap = [pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  };
  if (n == static_cast<ssize_t>(sizeof(childErr))) {
    reap();
    return failf("fork/exec {} as {}: {}", *path, user.name, systemErrorText(childErr));
  }
  try {
    std::thread(reap).detach();
  } catch (...) {
    // Without a reaper it stays a zombie until this process ends; it was started.
  }
  return {};
}

Status launchForDesktopUser(ProcessRunner& runner, const std::string& program,
                            const std::vector<std::string>& args) {
  auto environment = makeHostEnvironmentVariables();
  if (auto user = desktopUser(*environment)) return launchDetachedAs(*user, program, args);
  return runner.launchDetached(program, args);
}

}  // namespace pelira
