#include "vbox/vboxmanage.hpp"

#include <cstdio>
#include <utility>

namespace pelira {

namespace {

// VBoxManage translates its messages (Russian today) from LC_ALL, LC_MESSAGES or LANG on
// Linux, and our classifiers read what it says: "C" asks for its untranslated English.
// The UTF-8 flavour of C, not plain C: IPRT converts its arguments and output through the
// locale's character set, and in plain C (ASCII) a folder with a Chinese name would not
// survive the trip (users of Vagrant's LANG=C saw empty output). VirtualBox ignores the
// part after the dot when it picks the language. Windows' VBoxManage takes its language
// from the user's settings instead and ignores this.
constexpr std::string_view kUntranslatedMessages = "LC_ALL=C.UTF-8";

// One of this program's own streams as a sink: the tool's output reaches it as UTF-8,
// like everything else this program writes there.
class OwnStreamSink final : public ByteSink {
 public:
  explicit OwnStreamSink(std::FILE* stream) : stream_(stream) {}
  Result<std::size_t> write(std::string_view bytes) override {
    std::size_t n = std::fwrite(bytes.data(), 1, bytes.size(), stream_);
    std::fflush(stream_);
    if (n != bytes.size()) return fail("write to this program's output failed");
    return n;
  }

 private:
  std::FILE* stream_;
};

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
  request.encoding = OutputEncoding::AnsiCodePage;
  request.extraEnv = {std::string(kUntranslatedMessages)};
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
    case OutputMode::Own: {
      // Through pipes rather than inherited: the tool writes its code page, and this
      // program's streams carry UTF-8.
      static OwnStreamSink ownStdout(stdout);
      static OwnStreamSink ownStderr(stderr);
      request.out = {OutputTarget::Sink, &ownStdout};
      request.err = {capErr ? OutputTarget::SinkAndCapture : OutputTarget::Sink, &ownStderr};
      break;
    }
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
