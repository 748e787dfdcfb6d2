#pragma once
// A logger whose output the test reads back: the bytes as written, or its lines split
// into level and message.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "log/logger.hpp"

namespace pelira::testing {

// Appends everything written to one string; safe from any thread. `maxPerWrite` makes
// it take at most that many bytes a call, like a short write the writer must retry.
class StringSink final : public ByteSink {
 public:
  explicit StringSink(std::size_t maxPerWrite = SIZE_MAX) : maxPerWrite_(maxPerWrite) {}
  Result<std::size_t> write(std::string_view bytes) override;
  std::string text() const;
  void clear();
  // The first complete line matching `pattern`; "" when none came within `guard` (a
  // guard against a hang, not a pause: the wait ends as soon as the line is written).
  std::string waitForLine(const std::regex& pattern, std::chrono::milliseconds guard);

 private:
  const std::size_t maxPerWrite_;
  mutable std::mutex mu_;
  std::condition_variable written_;
  std::string text_;
};

struct CapturedLog {
  explicit CapturedLog(const std::string& level = "debug");

  // Everything logged so far, as formatted.
  std::string text() const { return sink->text(); }
  // The message of each line, without time and level.
  std::vector<std::string> messages() const;
  // "level|message" of each line.
  std::vector<std::string> leveledMessages() const;
  // Messages tagged "[step:<step>] ", without the tag.
  std::vector<std::string> stepMessages(std::string_view step) const;

  std::shared_ptr<StringSink> sink = std::make_shared<StringSink>();
  std::shared_ptr<Logger> logger;
};

}  // namespace pelira::testing
