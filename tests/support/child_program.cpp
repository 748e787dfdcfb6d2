#include "support/child_program.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

extern char** environ;

namespace pelira::testing {

namespace {

int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> environmentWith(const std::map<std::string, std::string>& env) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (!env.contains(std::string(entry.substr(0, entry.find('='))))) out.emplace_back(entry);
  }
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

std::vector<char*> cStrings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

ChildProgram::~ChildProgram() {
  if (out_ >= 0) ::close(out_);
  if (pid_ > 0) {
    ::kill(-pid_, SIGKILL);
    reap(pid_);
  }
}

bool ChildProgram::start(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env) {
  int out[2];
  if (::pipe(out) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  std::vector<std::string> argv = args;
  argv.insert(argv.begin(), program);
  auto cargv = cStrings(argv);
  std::vector<std::string> envp = environmentWith(env);
  auto cenv = cStrings(envp);

  std::lock_guard lk(mu_);
  killed_ = false;
  int rc = ::posix_spawn(&pid_, program.c_str(), &actions, &attr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    pid_ = 0;
    return false;
  }
  out_ = out[0];
  return true;
}

void ChildProgram::kill() {
  std::lock_guard lk(mu_);
  if (pid_ > 0 && !killed_) {
    ::kill(-pid_, SIGKILL);
    killed_ = true;
  }
}

ChildProgram::Outcome ChildProgram::finish(
    const std::function<bool(const std::string& output)>& due, std::chrono::seconds guard) {
  Outcome outcome;
  const auto giveUpAt = std::chrono::steady_clock::now() + guard;
  char buf[4096];
  for (;;) {
    pollfd fd{out_, POLLIN, 0};
    int ready = ::poll(&fd, 1, 5);
    if (ready < 0 && errno == EINTR) continue;
    if (ready > 0) {
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      outcome.output.append(buf, static_cast<std::size_t>(n));
    }
    if (due(outcome.output)) {
      kill();
    } else if (std::chrono::steady_clock::now() > giveUpAt) {
      outcome.hung = true;
      kill();
    }
  }
  ::close(out_);
  out_ = -1;
  pid_t pid = 0;
  {
    // Disarmed before the child is reaped, so its pid can never be reused under us.
    std::lock_guard lk(mu_);
    pid = pid_;
    pid_ = 0;
    outcome.killed = killed_;
  }
  if (pid > 0) outcome.exitCode = reap(pid);
  return outcome;
}

}  // namespace pelira::testing
