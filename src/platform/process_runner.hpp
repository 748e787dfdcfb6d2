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

// How a child writes text, so that what reaches a sink or the outcome is UTF-8: each line
// that is valid UTF-8 is kept, any other is read from the code page named here (Windows;
// on POSIX hosts ill-formed bytes are only replaced), and nothing is ever rejected.
enum class OutputEncoding {
  Raw,              // bytes handed on as they came (a relay, binary data)
  AnsiCodePage,     // the system's ANSI code page: VBoxManage
  ConsoleCodePage,  // the console's (OEM) code page: reg, netsh, schtasks, installers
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
  // How the output of both streams is made UTF-8 on its way to sinks and captures.
  OutputEncoding encoding = OutputEncoding::ConsoleCodePage;
};

struct ProcessOutcome {
  int exitCode = 0;  // -1 when ended by a signal
  int signal = 0;    // the signal that ended it, else 0
  std::string out;   // captured standard output (with standard error when merged), UTF-8
  std::string err;   // captured standard error, UTF-8 (unless the request asked for Raw)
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
