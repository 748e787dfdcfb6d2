#include <windows.h>

#include <algorithm>
#include <array>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/host.hpp"
#include "platform/output_copy.hpp"
#include "platform/windows/command_line.hpp"
#include "platform/windows/environment_block.hpp"
#include "platform/windows/handle.hpp"
#include "platform/windows/program_search.hpp"
#include "platform/windows/wide_text.hpp"

namespace pelira {

namespace {

// The child's ends are made inheritable only under this lock, for the moment of its
// creation, so that a child another thread starts meanwhile never gets a copy of them
// and keeps a pipe open.
std::mutex& spawnLock() {
  static std::mutex lock;
  return lock;
}

Result<Handle> openNul(DWORD access) {
  Handle nul(::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr));
  if (!nul) return failf("open NUL: {}", windowsErrorText(::GetLastError()));
  return nul;
}

// Our own copy of one of this process's standard handles, or NUL when it has none (a
// program without a console).
Result<Handle> copyOfOwnStream(DWORD which) {
  HANDLE own = ::GetStdHandle(which);
  if (own == nullptr || own == INVALID_HANDLE_VALUE) return openNul(GENERIC_WRITE);
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
    return failf("duplicate standard handle: {}", windowsErrorText(::GetLastError()));
  }
  return Handle(copy);
}

struct ChildStdio {
  HANDLE in = nullptr;
  HANDLE out = nullptr;
  HANDLE err = nullptr;
};

struct CreateRequest {
  std::wstring application;
  std::wstring commandLine;
  const std::wstring* environment = nullptr;  // null: this process's own
  DWORD flags = 0;
  bool hideWindow = false;
  std::optional<ChildStdio> stdio;
};

class AttributeList {
 public:
  Status init(std::vector<HANDLE>& inherited) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      return fail(windowsErrorText(::GetLastError()));
    }
    list_ = list;
    // Exactly these handles reach the child, whatever else is inheritable right now.
    if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                     inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return fail(windowsErrorText(::GetLastError()));
    }
    return {};
  }
  ~AttributeList() {
    if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

Result<PROCESS_INFORMATION> createChild(const CreateRequest& req, const std::string& path) {
  STARTUPINFOEXW info{};
  info.StartupInfo.cb = sizeof(info);
  DWORD flags = req.flags | CREATE_UNICODE_ENVIRONMENT;
  if (req.hideWindow) {
    info.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
    info.StartupInfo.wShowWindow = SW_HIDE;
  }
  std::vector<HANDLE> inherited;
  AttributeList attributes;
  if (req.stdio) {
    for (HANDLE h : {req.stdio->in, req.stdio->out, req.stdio->err}) {
      if (std::find(inherited.begin(), inherited.end(), h) == inherited.end()) {
        inherited.push_back(h);
      }
    }
    if (auto ready = attributes.init(inherited); !ready) {
      return failf("fork/exec {}: {}", path, ready.error().message());
    }
    info.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
    info.StartupInfo.hStdInput = req.stdio->in;
    info.StartupInfo.hStdOutput = req.stdio->out;
    info.StartupInfo.hStdError = req.stdio->err;
    info.lpAttributeList = attributes.get();
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  std::wstring commandLine = req.commandLine;  // CreateProcessW may write into it
  PROCESS_INFORMATION process{};
  DWORD error = 0;
  {
    std::lock_guard lock(spawnLock());
    for (HANDLE h : inherited) ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    BOOL created = ::CreateProcessW(
        req.application.c_str(), commandLine.data(), nullptr, nullptr, !inherited.empty(), flags,
        req.environment ? const_cast<wchar_t*>(req.environment->c_str()) : nullptr, nullptr,
        &info.StartupInfo, &process);
    if (!created) error = ::GetLastError();
    for (HANDLE h : inherited) ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
  }
  if (error != 0) return failf("fork/exec {}: {}", path, windowsErrorText(error));
  return process;
}

// A job that ends every process in it when its last handle closes: the child, and
// whatever it started, cannot outlive the run (or this program).
Result<Handle> killOnCloseJob() {
  Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return fail(windowsErrorText(::GetLastError()));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof(limits))) {
    return fail(windowsErrorText(::GetLastError()));
  }
  return job;
}

// One of the child's output streams: the end it writes to and, for a pipe, our end and
// where its bytes go.
struct Stream {
  Handle childEnd;
  Handle readEnd;
  std::optional<OutputCopy> copy;
};

Result<Stream> prepareStream(const StreamRoute& route, std::string& captureInto,
                             OutputEncoding encoding, DWORD own) {
  Stream stream;
  if (route.target == OutputTarget::Inherit) {
    auto copy = copyOfOwnStream(own);
    if (!copy) return std::unexpected(copy.error());
    stream.childEnd = std::move(*copy);
    return stream;
  }
  stream.copy = OutputCopy::forRoute(route, captureInto, encoding);
  if (!stream.copy) {
    auto nul = openNul(GENERIC_WRITE);
    if (!nul) return std::unexpected(nul.error());
    stream.childEnd = std::move(*nul);
    return stream;
  }
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!::CreatePipe(&readEnd, &writeEnd, nullptr, 0)) {
    return failf("pipe: {}", windowsErrorText(::GetLastError()));
  }
  stream.readEnd = Handle(readEnd);
  stream.childEnd = Handle(writeEnd);
  return stream;
}

// Reads until every writer has closed the pipe. It is always read to its end, whatever
// happens to the destinations, so the child never blocks on a full pipe.
void drainPipe(Stream& stream) noexcept {
  std::array<char, 32 * 1024> buf;
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(stream.readEnd.get(), buf.data(), static_cast<DWORD>(buf.size()), &n,
                    nullptr)) {
      DWORD error = ::GetLastError();
      if (error != ERROR_BROKEN_PIPE) stream.copy->readFailed(windowsErrorText(error));
      break;
    }
    if (n == 0) continue;  // a zero-length write by the child, not the end
    stream.copy->take(std::string_view(buf.data(), n));
  }
  stream.copy->finish();
}

class WindowsProcessRunner final : public ProcessRunner {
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
      auto path = findProgram(program);
      if (!path) return std::unexpected(path.error());
      CreateRequest req;
      req.application = toWide(*path);
      req.commandLine = toWide(buildCommandLine(*path, args));
      // Its own group: a console's Ctrl+C for us is not its concern.
      req.flags = CREATE_NEW_PROCESS_GROUP;
      auto child = createChild(req, *path);
      if (!child) return std::unexpected(child.error());
      ::CloseHandle(child->hThread);
      ::CloseHandle(child->hProcess);
      return {};
    } catch (const std::exception& e) {
      return failf("start {}: {}", program, e.what());
    }
  }

 private:
  static Result<ProcessOutcome> runChecked(const ProcessRequest& request) {
    auto path = findProgram(request.program);
    if (!path) return std::unexpected(path.error());

    ProcessOutcome outcome;
    auto input = openNul(GENERIC_READ);
    if (!input) return std::unexpected(input.error());
    auto out = prepareStream(request.out, outcome.out, request.encoding, STD_OUTPUT_HANDLE);
    if (!out) return std::unexpected(out.error());
    Stream errStream;
    if (!request.mergeErrIntoOut) {
      auto err = prepareStream(request.err, outcome.err, request.encoding, STD_ERROR_HANDLE);
      if (!err) return std::unexpected(err.error());
      errStream = std::move(*err);
    }
    auto job = killOnCloseJob();
    if (!job) return failf("fork/exec {}: job: {}", *path, job.error().message());

    CreateRequest req;
    req.application = toWide(*path);
    req.commandLine = toWide(buildCommandLine(*path, request.args));
    const std::wstring environment = childEnvironmentBlock(request.extraEnv);
    req.environment = &environment;
    // Suspended until it is in the job, so nothing it starts escapes it.
    req.flags = CREATE_SUSPENDED | (request.hideWindow ? CREATE_NO_WINDOW : 0);
    req.hideWindow = request.hideWindow;
    // One handle for both keeps the order in which the program wrote.
    HANDLE childErr = request.mergeErrIntoOut ? out->childEnd.get() : errStream.childEnd.get();
    req.stdio = ChildStdio{input->get(), out->childEnd.get(), childErr};
    auto child = createChild(req, *path);
    input->reset();
    out->childEnd.reset();
    errStream.childEnd.reset();
    if (!child) return std::unexpected(child.error());
    Handle process(child->hProcess);
    Handle thread(child->hThread);
    if (!::AssignProcessToJobObject(job->get(), process.get())) {
      DWORD error = ::GetLastError();
      ::TerminateProcess(process.get(), 1);
      return failf("fork/exec {}: job: {}", *path, windowsErrorText(error));
    }
    ::ResumeThread(thread.get());
    thread.reset();

    // Both pipes are read at the same time: a program that fills one while we wait on
    // the other would otherwise block forever.
    std::vector<std::thread> copiers;
    for (Stream* stream : {&*out, &errStream}) {
      if (!stream->copy) continue;
      try {
        copiers.emplace_back([stream] { drainPipe(*stream); });
      } catch (const std::system_error& e) {
        ::TerminateJobObject(job->get(), 1);
        for (auto& copier : copiers) copier.join();
        return failf("run {}: start output copier: {}", request.program, e.what());
      }
    }

    std::optional<std::string> waitProblem;
    DWORD exitCode = 0;
    if (::WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0 ||
        !::GetExitCodeProcess(process.get(), &exitCode)) {
      waitProblem = "wait: " + windowsErrorText(::GetLastError());
    }
    // Ends whatever the program left running, which also closes their copies of the
    // pipes, so the copiers reach the end of the output.
    job->reset();
    for (auto& copier : copiers) copier.join();
    if (waitProblem) return fail(*waitProblem);
    for (Stream* stream : {&*out, &errStream}) {
      if (stream->copy && stream->copy->problem()) return fail(*stream->copy->problem());
    }
    outcome.exitCode = static_cast<int>(exitCode);
    return outcome;
  }
};

}  // namespace

std::unique_ptr<ProcessRunner> makeHostProcessRunner() {
  return std::make_unique<WindowsProcessRunner>();
}

}  // namespace pelira
