#pragma once
// A logger whose output lands in a string the test can read.

#include <memory>
#include <mutex>
#include <string>

#include "log/logger.hpp"

namespace pelira::testing {

class RecordingSink final : public ByteSink {
 public:
  Result<std::size_t> write(std::string_view bytes) override {
    std::lock_guard lk(mu_);
    text_ += bytes;
    return bytes.size();
  }
  std::string text() const {
    std::lock_guard lk(mu_);
    return text_;
  }

 private:
  mutable std::mutex mu_;
  std::string text_;
};

struct RecordedLog {
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<Logger> logger = Logger::create("debug", {}, 0, 0, sink);
  std::string text() const { return sink->text(); }
};

}  // namespace pelira::testing
