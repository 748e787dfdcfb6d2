#pragma once
// The one way to run VirtualBox's command-line tool: hidden window, each argument whole,
// exit code 0 is success, and the output routed as the caller's step needs it.

#include <string>
#include <vector>

#include "log/logger.hpp"
#include "platform/process_runner.hpp"
#include "support/byte_sink.hpp"
#include "support/error.hpp"

namespace pelira {

// Where the tool's standard output and standard error go.
enum class OutputMode {
  Log,   // both streams raw into the run log
  All,   // both captured into one text, in the order the tool wrote them
  Out,   // standard output captured; standard error dropped
  Own,   // both to this program's own standard output and error
  None,  // both dropped
};

// An output mode plus the extras a few calls need. Build it with the named constructors
// and chain the modifiers, e.g. Output::toLog(logger).withStderrCaptured().
struct Output {
  OutputMode mode = OutputMode::None;
  // The run log for Log, and for the extras that write to it; null drops that output.
  Logger* log = nullptr;
  // Standard error is also captured, into VBoxResult::err (ignored for All).
  bool captureStderr = false;
  // Out and None: standard error goes raw into `log` instead of being dropped.
  bool stderrToLog = false;
  // All: the merged text also flows raw into `log` as it arrives.
  bool allToLog = false;

  // Both streams raw into the run log.
  static Output toLog(Logger* runLog) { return {OutputMode::Log, runLog}; }
  // Both streams captured into VBoxResult::text, order kept.
  static Output all() { return {OutputMode::All}; }
  // Standard output captured into VBoxResult::text.
  static Output out() { return {OutputMode::Out}; }
  // Both streams to the installer's own standard output and error.
  static Output own() { return {OutputMode::Own}; }
  // Both streams dropped.
  static Output none() { return {OutputMode::None}; }

  // Standard error captured besides, into VBoxResult::err.
  Output withStderrCaptured() const {
    Output o = *this;
    o.captureStderr = true;
    return o;
  }
  // (Out, None) standard error raw into the run log.
  Output withStderrToLog(Logger* runLog) const {
    Output o = *this;
    o.stderrToLog = true;
    o.log = runLog;
    return o;
  }
  // (All) the merged text also raw into the run log.
  Output alsoToLog(Logger* runLog) const {
    Output o = *this;
    o.allToLog = true;
    o.log = runLog;
    return o;
  }
};

// What one run of the tool gave.
struct VBoxResult {
  // Success; "exit status N" for a non-zero exit ("signal: N" if killed); or why the
  // tool could not be started.
  Status status;
  // Captured standard output, or both streams in order for OutputMode::All.
  std::string text;
  // Standard error captured besides (Output::captureStderr).
  std::string err;

  // True when the tool ran and exited with 0.
  bool ok() const { return status.has_value(); }
  // The failure; only valid when !ok().
  const Error& error() const { return status.error(); }
  // The text the failure classifiers read: the captured text (text, then err), a line
  // feed, the failure message. Empty on success.
  std::string failureText() const;
};

class VBoxManage {
 public:
  // `path` is the tool's executable, e.g. defaultVBoxManagePath(env).
  VBoxManage(ProcessRunner& runner, std::string path);

  // Runs the tool with `args` (each passed whole, window hidden), waits for it and
  // returns its status with whatever `output` asked to capture.
  VBoxResult run(const std::vector<std::string>& args, const Output& output) const;

  const std::string& path() const { return path_; }
  ProcessRunner& runner() const { return runner_; }

 private:
  ProcessRunner& runner_;
  std::string path_;
};

}  // namespace pelira
