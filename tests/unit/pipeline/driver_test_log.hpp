#pragma once
// A run logger whose lines the driver and prepare tests read back without time and level.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "log/logger.hpp"

namespace pelira::driver_test {

class TextSink final : public ByteSink {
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

struct RunLog {
  std::shared_ptr<TextSink> sink = std::make_shared<TextSink>();
  std::shared_ptr<Logger> logger = Logger::create("debug", {}, 0, 0, sink);

  // "level|message" of each line.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    const std::string bytes = sink->text();
    std::size_t start = 0;
    while (start < bytes.size()) {
      auto end = bytes.find("\r\n", start);
      if (end == std::string::npos) end = bytes.size();
      const std::string line = bytes.substr(start, end - start);
      const auto first = line.find('|');
      if (first != std::string::npos) {
        std::string rest = line.substr(first + 1);
        const auto bar = rest.find('|');
        std::string level = rest.substr(0, bar);
        while (!level.empty() && level.back() == ' ') level.pop_back();
        out.push_back(level + "|" + rest.substr(bar + 1));
      }
      start = end + 2;
    }
    return out;
  }
};

}  // namespace pelira::driver_test
