#pragma once
// Starting child programs. Each argument is passed whole (no shell); output of each
// stream goes where the caller says, and both pipes are drained concurrently.

#include <string>
#include <vector>

#include "support/byte_sink.hpp"
#include "support/error.hpp"

namespace pelira {

enum class OutputTarget {
  Discard,         // dropped
  Sink,            // copied into `sink` as it arrives (the call waits for the copy)
  Capture,         // collected into the outcome's text
  SinkAndCapture,  // both of the above
  Inherit,         // this program's own stream
};

struct StreamRoute {
  OutputTarget target = OutputTarget::Discard;
  ByteSink* sink = nullptr;  // for Sink and SinkAndCapture
};

struct ProcessRequest {
  std::string program;
  std::vector<std::string> args;  // without the program itself
  StreamRoute out;
  StreamRoute err;
  // Standard error joins standard output's pipe, so captured text keeps the order in
  // which the program wrote it; `err` is then ignored.
  bool mergeErrIntoOut = false;
  // Run without a console window (CREATE_NO_WINDOW on Windows; no effect elsewhere).
  bool hideWindow = true;
  // Extra environment entries "NAME=value" on top of this process's environment.
  std::vector<std::string> extraEnv;
};

struct ProcessOutcome {
  int exitCode = 0;  // -1 when ended by a signal
  int signal = 0;    // the signal that ended it, else 0
  std::string out;   // captured standard output (with standard error when merged)
  std::string err;   // captured standard error
  // Success for exit code 0; otherwise "exit status N" (or "signal: N").
  Status status() const;
};

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Runs to completion. Fails only when the program could not be started or waited
  // for; a non-zero exit is reported in the outcome.
  virtual Result<ProcessOutcome> run(const ProcessRequest& request) = 0;
  // Starts a program and does not wait for it (an editor, a browser).
  virtual Status launchDetached(const std::string& program,
                                const std::vector<std::string>& args) = 0;
};

}  // namespace pelira
