/*
 * Keeps what a logger writes in memory and hands it back as raw text or as parsed messages. The
 * sink guards its text with a mutex, so one thread can log while another reads or blocks in
 * waitForLine. The message views parse a fresh copy of the whole text on each call.
 */
#include "support/captured_log.hpp"

#include <algorithm>

#include "support/temp_dir.hpp"

namespace pelira::testing {

namespace {

struct LogLine {
  std::string level;
  std::string message;
};

// Lines are "time|level|message", the level padded with spaces, ended by CRLF.
std::vector<LogLine> parseLines(const std::string& bytes) {
  std::vector<LogLine> out;
  for (const std::string& line : splitCrlfLines(bytes)) {
    const auto first = line.find('|');
    // A missing first bar carries npos on, so one check below covers both. "t|warn |a|b" gives
    // level "warn" and message "a|b".
    const auto second = first == std::string::npos ? first : line.find('|', first + 1);
    if (second != std::string::npos) {
      std::string level = line.substr(first + 1, second - first - 1);
      while (!level.empty() && level.back() == ' ') level.pop_back();
      out.push_back({std::move(level), line.substr(second + 1)});
    }
  }
  return out;
}

}  // namespace

// Takes at most maxPerWrite_ bytes and reports how many: with a limit of 4, a 10-byte write stores
// 4 and returns 4.
Result<std::size_t> StringSink::write(std::string_view bytes) {
  const auto taken = std::min(bytes.size(), maxPerWrite_);
  {
    std::lock_guard lk(mu_);
    text_.append(bytes.substr(0, taken));
  }
  written_.notify_all();
  return taken;
}

std::string StringSink::text() const {
  std::lock_guard lk(mu_);
  return text_;
}

void StringSink::clear() {
  std::lock_guard lk(mu_);
  text_.clear();
}

std::string StringSink::waitForLine(const std::regex& pattern, std::chrono::milliseconds guard) {
  std::unique_lock lk(mu_);
  std::string found;
  // Each wake-up rescans from the start, so lines written before the call count too. A CRLF line
  // keeps its "\r" here, and the pattern has to match it as well. On timeout the result is empty.
  written_.wait_for(lk, guard, [&] {
    std::size_t start = 0, end;
    while ((end = text_.find('\n', start)) != std::string::npos) {
      std::string line = text_.substr(start, end - start);
      if (std::regex_match(line, pattern)) {
        found = std::move(line);
        return true;
      }
      start = end + 1;
    }
    return false;
  });
  return found;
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
