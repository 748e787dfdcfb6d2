#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <exception>
#include <optional>
#include <thread>
#include <utility>

#include "platform/host.hpp"
#include "platform/output_copy.hpp"
#include "platform/posix/program_lookup.hpp"
#include "support/text.hpp"

namespace pelira {

namespace {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// How one of the child's standard descriptors is set up.
struct ChildStream {
  enum class Kind { Keep, Null, Dup } kind = Kind::Keep;
  int from = -1;  // for Dup: the descriptor (in the child) that it becomes a copy of
};

struct SpawnRequest {
  std::string path;  // what to execute
  std::string argv0;
  const std::vector<std::string>* args = nullptr;
  const std::vector<std::string>* extraEnv = nullptr;
  ChildStream out;
  ChildStream err;
  bool newSession = false;
};

// This process's environment with `extra` entries replacing those of the same name.
std::vector<std::string> childEnvironment(const std::vector<std::string>* extra) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  if (extra == nullptr) return env;
  for (const auto& entry : *extra) {
    std::string_view name = std::string_view(entry).substr(0, entry.find('='));
    std::erase_if(env, [&](const std::string& e) {
      return e.starts_with(name) && (e.size() == name.size() || e[name.size()] == '=');
    });
    env.push_back(entry);
  }
  return env;
}

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> ptrs;
  ptrs.reserve(texts.size() + 1);
  for (auto& t : texts) ptrs.push_back(t.data());
  ptrs.push_back(nullptr);
  return ptrs;
}

class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  int stream(int target, const ChildStream& how) {
    switch (how.kind) {
      case ChildStream::Kind::Keep:
        return 0;
      case ChildStream::Kind::Null:
        return ::posix_spawn_file_actions_addopen(&actions_, target, "/dev/null",
                                                  target == 0 ? O_RDONLY : O_WRONLY, 0);
      case ChildStream::Kind::Dup:
        return ::posix_spawn_file_actions_adddup2(&actions_, how.from, target);
    }
    return EINVAL;
  }

  int finish(bool newSession) {
    // Close-on-exec alone cannot cover descriptors that other code opened without it;
    // the child gets exactly its three standard streams.
    if (int rc = ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3)) return rc;
    // Blocked or ignored signals would otherwise carry over into the child.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (newSession) flags |= POSIX_SPAWN_SETSID;
    if (int rc = ::posix_spawnattr_setsigmask(&attr_, &none)) return rc;
    if (int rc = ::posix_spawnattr_setsigdefault(&attr_, &all)) return rc;
    return ::posix_spawnattr_setflags(&attr_, flags);
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

Result<pid_t> spawnChild(const SpawnRequest& req) {
  std::vector<std::string> argvTexts;
  argvTexts.push_back(req.argv0);
  argvTexts.insert(argvTexts.end(), req.args->begin(), req.args->end());
  std::vector<std::string> envTexts = childEnvironment(req.extraEnv);
  std::vector<char*> argv = pointersTo(argvTexts);
  std::vector<char*> envp = pointersTo(envTexts);

  SpawnSetup setup;
  int rc = setup.stream(0, ChildStream{ChildStream::Kind::Null});
  if (rc == 0) rc = setup.stream(1, req.out);
  if (rc == 0) rc = setup.stream(2, req.err);
  if (rc == 0) rc = setup.finish(req.newSession);
  if (rc != 0) return failf("fork/exec {}: {}", req.path, systemErrorText(rc));
  pid_t pid = -1;
  // glibc reports a failed exec (missing file, no permission) as the return value.
  rc = ::posix_spawn(&pid, req.path.c_str(), setup.actions(), setup.attr(), argv.data(),
                     envp.data());
  if (rc != 0) return failf("fork/exec {}: {}", req.path, systemErrorText(rc));
  return pid;
}

Result<int> waitForExit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return failf("wait: {}", systemErrorText(errno));
  }
  return status;
}

// One pipe from the child and where its bytes go.
struct Drain {
  explicit Drain(OutputCopy copy) : copy(std::move(copy)) {}
  Fd readEnd;
  Fd writeEnd;  // closed in this process once the child has its copy
  OutputCopy copy;
};

Status openPipe(Drain& drain) {
  int fds[2];
  // Close-on-exec from the start: a child that another thread starts meanwhile must not
  // inherit our end and keep the pipe open.
  if (::pipe2(fds, O_CLOEXEC) != 0) return failf("pipe: {}", systemErrorText(errno));
  drain.readEnd = Fd(fds[0]);
  drain.writeEnd = Fd(fds[1]);
  return {};
}

// Reads until the child's side closes. The pipe is always read to its end, whatever
// happens to the destinations, so the child never blocks on a full pipe.
void drainPipe(Drain& drain) noexcept {
  std::array<char, 32 * 1024> buf;
  for (;;) {
    ssize_t n = ::read(drain.readEnd.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      drain.copy.readFailed(systemErrorText(errno));
      break;
    }
    if (n == 0) break;
    drain.copy.take(std::string_view(buf.data(), static_cast<std::size_t>(n)));
  }
  drain.copy.finish();
}

ChildStream prepareStream(const StreamRoute& request, std::string& captureInto,
                          OutputEncoding encoding, std::optional<Drain>& drain) {
  if (request.target == OutputTarget::Inherit) return {ChildStream::Kind::Keep};
  auto copy = OutputCopy::forRoute(request, captureInto, encoding);
  if (!copy) return {ChildStream::Kind::Null};
  drain.emplace(std::move(*copy));
  return {ChildStream::Kind::Dup, -1};
}

class PosixProcessRunner final : public ProcessRunner {
 public:
  Result<ProcessOutcome> run(const ProcessRequest& request) override {
    try {
      return runChecked(request);
    } catch (const std::exception& e) {
      return failf("run {}: {}", request.program, e.what());
    }
  }

  Status launchDetached(const std::string& program, const std::vector<std::string>& args) override {
    try {
      auto path = posix::lookPath(program);
      if (!path) return std::unexpected(path.error());
      SpawnRequest req;
      req.path = *path;
      req.argv0 = program;
      req.args = &args;
      req.out = {ChildStream::Kind::Null};
      req.err = {ChildStream::Kind::Null};
      // Its own session: no terminal signals from ours, and it outlives us cleanly.
      req.newSession = true;
      auto pid = spawnChild(req);
      if (!pid) return std::unexpected(pid.error());
      try {
        std::thread([p = *pid] { (void)waitForExit(p); }).detach();
      } catch (...) {
        // Without a reaper it stays a zombie until this process ends; the program itself
        // was started, which is what the caller asked for.
      }
      return {};
    } catch (const std::exception& e) {
      return failf("start {}: {}", program, e.what());
    }
  }

 private:
  static Result<ProcessOutcome> runChecked(const ProcessRequest& request) {
    auto path = posix::lookPath(request.program);
    if (!path) return std::unexpected(path.error());

    ProcessOutcome outcome;
    std::optional<Drain> outDrain;
    std::optional<Drain> errDrain;
    SpawnRequest req;
    req.path = *path;
    req.argv0 = request.program;
    req.args = &request.args;
    req.extraEnv = &request.extraEnv;
    req.out = prepareStream(request.out, outcome.out, request.encoding, outDrain);
    if (request.mergeErrIntoOut) {
      // One descriptor for both keeps the order in which the program wrote.
      req.err = {ChildStream::Kind::Dup, 1};
    } else {
      req.err = prepareStream(request.err, outcome.err, request.encoding, errDrain);
    }
    for (auto [drain, stream] : {std::pair{&outDrain, &req.out}, std::pair{&errDrain, &req.err}}) {
      if (!*drain) continue;
      if (auto opened = openPipe(**drain); !opened) return std::unexpected(opened.error());
      stream->from = (*drain)->writeEnd.get();
    }

    auto pid = spawnChild(req);
    if (outDrain) outDrain->writeEnd.reset();
    if (errDrain) errDrain->writeEnd.reset();
    if (!pid) return std::unexpected(pid.error());

    // Both pipes are read at the same time: a program that fills one while we wait on the
    // other would otherwise block forever.
    std::thread outCopier;
    if (outDrain && errDrain) {
      try {
        outCopier = std::thread([&] { drainPipe(*outDrain); });
      } catch (const std::system_error& e) {
        outDrain->readEnd.reset();
        errDrain->readEnd.reset();
        (void)waitForExit(*pid);
        return failf("run {}: start output copier: {}", request.program, e.what());
      }
      drainPipe(*errDrain);
      outCopier.join();
    } else if (outDrain) {
      drainPipe(*outDrain);
    } else if (errDrain) {
      drainPipe(*errDrain);
    }

    auto status = waitForExit(*pid);
    if (!status) return std::unexpected(status.error());
    for (auto* drain : {&outDrain, &errDrain}) {
      if (*drain && (*drain)->copy.problem()) return fail(*(*drain)->copy.problem());
    }
    if (WIFEXITED(*status)) {
      outcome.exitCode = WEXITSTATUS(*status);
    } else if (WIFSIGNALED(*status)) {
      outcome.exitCode = -1;
      outcome.signal = WTERMSIG(*status);
    }
    return outcome;
  }
};

}  // namespace

std::unique_ptr<ProcessRunner> makeHostProcessRunner() {
  return std::make_unique<PosixProcessRunner>();
}

}  // namespace pelira
