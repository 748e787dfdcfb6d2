#include "platform/output_copy.hpp"

#include <algorithm>
#include <exception>

#include "platform/code_pages.hpp"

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

OutputCopy::OutputCopy(ByteSink* sink, std::string* capture, OutputEncoding encoding)
    : sink_(sink), capture_(capture) {
  if (encoding != OutputEncoding::Raw) decoder_.emplace(codePageDecoder(encoding));
}

std::optional<OutputCopy> OutputCopy::forRoute(const StreamRoute& route, std::string& captureInto,
                                               OutputEncoding encoding) {
  const bool toSink =
      (route.target == OutputTarget::Sink || route.target == OutputTarget::SinkAndCapture) &&
      route.sink != nullptr;
  const bool toCapture =
      route.target == OutputTarget::Capture || route.target == OutputTarget::SinkAndCapture;
  if (!toSink && !toCapture) return std::nullopt;
  return OutputCopy(toSink ? route.sink : nullptr, toCapture ? &captureInto : nullptr, encoding);
}

void OutputCopy::take(std::string_view chunk) noexcept {
  if (!decoder_) return pass(chunk);
  std::string text;
  try {
    text = decoder_->feed(chunk);
  } catch (const std::exception& e) {
    // Out of memory at worst; the bytes then go on as they are.
    problem_ = std::string("decode output: ") + e.what();
    decoder_.reset();
    return pass(chunk);
  }
  pass(text);
}

void OutputCopy::finish() noexcept {
  if (!decoder_) return;
  std::string rest;
  try {
    rest = decoder_->finish();
  } catch (const std::exception& e) {
    problem_ = std::string("decode output: ") + e.what();
  }
  decoder_.reset();
  pass(rest);
}

void OutputCopy::pass(std::string_view chunk) noexcept {
  if (chunk.empty()) return;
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
