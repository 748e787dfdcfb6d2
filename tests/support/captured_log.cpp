#include "support/captured_log.hpp"

namespace pelira::testing {

namespace {

struct LogLine {
  std::string level;
  std::string message;
};

// Lines are "time|level|message", the level padded with spaces, ended by CRLF.
std::vector<LogLine> parseLines(const std::string& bytes) {
  std::vector<LogLine> out;
  std::size_t start = 0;
  while (start < bytes.size()) {
    auto end = bytes.find("\r\n", start);
    if (end == std::string::npos) end = bytes.size();
    const std::string line = bytes.substr(start, end - start);
    const auto first = line.find('|');
    const auto second = first == std::string::npos ? first : line.find('|', first + 1);
    if (second != std::string::npos) {
      std::string level = line.substr(first + 1, second - first - 1);
      while (!level.empty() && level.back() == ' ') level.pop_back();
      out.push_back({std::move(level), line.substr(second + 1)});
    }
    start = end + 2;
  }
  return out;
}

}  // namespace

Result<std::size_t> StringSink::write(std::string_view bytes) {
  std::lock_guard lk(mu_);
  text_ += bytes;
  return bytes.size();
}

std::string StringSink::text() const {
  std::lock_guard lk(mu_);
  return text_;
}

void StringSink::clear() {
  std::lock_guard lk(mu_);
  text_.clear();
}

CapturedLog::CapturedLog(const std::string& level)
    : logger(Logger::create(level, {}, 0, 0, sink)) {}

std::vector<std::string> CapturedLog::messages() const {
  std::vector<std::string> out;
  for (auto& line : parseLines(sink->text())) out.push_back(std::move(line.message));
  return out;
}

std::vector<std::string> CapturedLog::leveledMessages() const {
  std::vector<std::string> out;
  for (const auto& line : parseLines(sink->text())) out.push_back(line.level + "|" + line.message);
  return out;
}

std::vector<std::string> CapturedLog::stepMessages(std::string_view step) const {
  const std::string tag = "[step:" + std::string(step) + "] ";
  std::vector<std::string> out;
  for (const auto& message : messages()) {
    const auto at = message.find(tag);
    if (at != std::string::npos) out.push_back(message.substr(at + tag.size()));
  }
  return out;
}

}  // namespace pelira::testing
