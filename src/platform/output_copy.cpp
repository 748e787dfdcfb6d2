#include "platform/output_copy.hpp"

#include <algorithm>
#include <exception>

namespace pelira {

namespace {

bool writeWhole(ByteSink& sink, std::string_view bytes) {
  while (!bytes.empty()) {
    auto taken = sink.write(bytes);
    if (!taken || *taken == 0) return false;
    bytes.remove_prefix(std::min(*taken, bytes.size()));
  }
  return true;
}

}  // namespace

std::optional<OutputCopy> OutputCopy::forRoute(const StreamRoute& route, std::string& captureInto) {
  const bool toSink =
      (route.target == OutputTarget::Sink || route.target == OutputTarget::SinkAndCapture) &&
      route.sink != nullptr;
  const bool toCapture =
      route.target == OutputTarget::Capture || route.target == OutputTarget::SinkAndCapture;
  if (!toSink && !toCapture) return std::nullopt;
  return OutputCopy(toSink ? route.sink : nullptr, toCapture ? &captureInto : nullptr);
}

void OutputCopy::take(std::string_view chunk) noexcept {
  if (sink_) {
    bool ok = false;
    try {
      ok = writeWhole(*sink_, chunk);
    } catch (...) {
    }
    if (!ok) sink_ = nullptr;
  }
  if (capture_) {
    try {
      capture_->append(chunk);
    } catch (const std::exception& e) {
      problem_ = std::string("capture output: ") + e.what();
      capture_ = nullptr;
    }
  }
}

void OutputCopy::readFailed(const std::string& reason) {
  if (capture_) problem_ = "read output: " + reason;
}

}  // namespace pelira
