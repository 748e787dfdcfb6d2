#include "fake_process_runner.hpp"

#include <gtest/gtest.h>

#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace pelira::testing {

ScriptedCall anyCall(int exitCode, std::string out, std::string err) {
  ScriptedCall call;
  call.anyArgs = true;
  call.exitCode = exitCode;
  call.out = std::move(out);
  call.err = std::move(err);
  return call;
}

ScriptedCall unstartable() {
  ScriptedCall call = anyCall(0);
  call.failToStart = true;
  return call;
}

FakeProcessRunner& FakeProcessRunner::expect(ScriptedCall call) {
  std::lock_guard lk(mu_);
  script_.push_back(std::move(call));
  return *this;
}

FakeProcessRunner& FakeProcessRunner::expect(std::vector<std::string> args, int exitCode,
                                             std::string out, std::string err) {
  ScriptedCall c;
  c.expectArgs = std::move(args);
  c.exitCode = exitCode;
  c.out = std::move(out);
  c.err = std::move(err);
  return expect(std::move(c));
}

namespace {

void deliver(const std::string& text, const StreamRoute& stream, std::string& captured) {
  if (text.empty()) return;
  switch (stream.target) {
    case OutputTarget::Sink:
      if (stream.sink) (void)stream.sink->write(text);
      break;
    case OutputTarget::Capture:
      captured += text;
      break;
    case OutputTarget::SinkAndCapture:
      if (stream.sink) (void)stream.sink->write(text);
      captured += text;
      break;
    case OutputTarget::Inherit:
    case OutputTarget::Discard:
      break;
  }
}

}  // namespace

Result<ProcessOutcome> FakeProcessRunner::run(const ProcessRequest& request) {
  ScriptedCall call;
  {
    std::lock_guard lk(mu_);
    calls_.push_back(request);
    if (script_.empty()) {
      ADD_FAILURE() << "unexpected process call: " << request.program << " "
                    << fmt::format("{}", fmt::join(request.args, " "));
      return fail("unexpected call in test");
    }
    call = std::move(script_.front());
    script_.pop_front();
  }
  if (!call.anyArgs) {
    EXPECT_EQ(request.args, call.expectArgs) << "program " << request.program;
  }
  if (call.effect) call.effect(request);
  if (call.failToStart) return failf("fork/exec {}: no such file or directory", request.program);
  ProcessOutcome outcome;
  outcome.exitCode = call.exitCode;
  if (request.mergeErrIntoOut) {
    deliver(call.out, request.out, outcome.out);
    deliver(call.err, request.out, outcome.out);
  } else {
    deliver(call.out, request.out, outcome.out);
    deliver(call.err, request.err, outcome.err);
  }
  return outcome;
}

Status FakeProcessRunner::launchDetached(const std::string& program,
                                         const std::vector<std::string>& args) {
  ProcessRequest request;
  request.program = program;
  request.args = args;
  auto r = run(request);
  if (!r) return std::unexpected(r.error());
  return r->status();
}

std::vector<ProcessRequest> FakeProcessRunner::calls() const {
  std::lock_guard lk(mu_);
  return calls_;
}

std::vector<std::vector<std::string>> FakeProcessRunner::argsOfCalls() const {
  std::lock_guard lk(mu_);
  std::vector<std::vector<std::string>> all;
  for (const auto& c : calls_) all.push_back(c.args);
  return all;
}

std::size_t FakeProcessRunner::pending() const {
  std::lock_guard lk(mu_);
  return script_.size();
}

}  // namespace pelira::testing
