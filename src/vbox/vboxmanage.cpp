#include "vbox/vboxmanage.hpp"

#include <cstdio>
#include <utility>

namespace pelira {

namespace {

// This program's own standard error as a sink, for output that must reach it and be
// captured as well.
class OwnStderrSink final : public ByteSink {
 public:
  Result<std::size_t> write(std::string_view bytes) override {
    std::size_t n = std::fwrite(bytes.data(), 1, bytes.size(), stderr);
    std::fflush(stderr);
    if (n != bytes.size()) return fail("write to standard error failed");
    return n;
  }
};

OwnStderrSink ownStderr;

StreamRoute toSink(ByteSink* sink, bool capture) {
  if (sink == nullptr) return {capture ? OutputTarget::Capture : OutputTarget::Discard};
  return {capture ? OutputTarget::SinkAndCapture : OutputTarget::Sink, sink};
}

StreamRoute captured(bool capture) {
  return {capture ? OutputTarget::Capture : OutputTarget::Discard};
}

ProcessRequest processRequest(const std::string& path, const std::vector<std::string>& args,
                              const Output& output) {
  ProcessRequest request;
  request.program = path;
  request.args = args;
  request.hideWindow = true;
  const bool capErr = output.captureStderr;
  switch (output.mode) {
    case OutputMode::Log:
      request.out = toSink(output.log, false);
      request.err = toSink(output.log, capErr);
      break;
    case OutputMode::All:
      request.mergeErrIntoOut = true;
      request.out = output.allToLog ? toSink(output.log, true) : captured(true);
      break;
    case OutputMode::Out:
    case OutputMode::None:
      request.out = captured(output.mode == OutputMode::Out);
      request.err = output.stderrToLog ? toSink(output.log, capErr) : captured(capErr);
      break;
    case OutputMode::Own:
      request.out = {OutputTarget::Inherit};
      request.err = capErr ? StreamRoute{OutputTarget::SinkAndCapture, &ownStderr}
                           : StreamRoute{OutputTarget::Inherit};
      break;
  }
  return request;
}

}  // namespace

std::string VBoxResult::failureText() const {
  if (ok()) return {};
  return text + err + "\n" + error().message();
}

VBoxManage::VBoxManage(ProcessRunner& runner, std::string path)
    : runner_(runner), path_(std::move(path)) {}

VBoxResult VBoxManage::run(const std::vector<std::string>& args, const Output& output) const {
  auto outcome = runner_.run(processRequest(path_, args, output));
  if (!outcome) return {std::unexpected(outcome.error()), {}, {}};
  VBoxResult result{outcome->status(), std::move(outcome->out), std::move(outcome->err)};
  return result;
}

}  // namespace pelira
