#pragma once
// A process runner that records every call and replays scripted outcomes in order.
// Scripted output is delivered like a real child's: into sinks for Sink targets and
// into the captured text for Capture targets.

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/process_runner.hpp"

namespace pelira::testing {

struct ScriptedCall {
  // Expected argv after the program; empty `expectArgs` with `anyArgs` set skips the check.
  std::vector<std::string> expectArgs;
  bool anyArgs = false;
  int exitCode = 0;
  std::string out;
  std::string err;
  bool failToStart = false;  // run() itself fails, as for a missing program
  // Runs when the call happens (e.g. to create a file the real tool would create).
  std::function<void(const ProcessRequest&)> effect;
};

// A call whose arguments are not the point of the case.
ScriptedCall anyCall(int exitCode, std::string out = {}, std::string err = {});
// A call that fails to start, as a missing program does.
ScriptedCall unstartable();

class FakeProcessRunner final : public ProcessRunner {
 public:
  // Adds the next expected call.
  FakeProcessRunner& expect(ScriptedCall call);
  FakeProcessRunner& expect(std::vector<std::string> args, int exitCode = 0, std::string out = {},
                            std::string err = {});

  Result<ProcessOutcome> run(const ProcessRequest& request) override;
  Status launchDetached(const std::string& program, const std::vector<std::string>& args) override;

  // Every call so far, in order.
  std::vector<ProcessRequest> calls() const;
  // argv (without program) of every call so far.
  std::vector<std::vector<std::string>> argsOfCalls() const;
  // Scripted calls that never happened.
  std::size_t pending() const;

 private:
  mutable std::mutex mu_;
  std::deque<ScriptedCall> script_;
  std::vector<ProcessRequest> calls_;
};

}  // namespace pelira::testing
