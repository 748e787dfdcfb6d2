/*
 * Turns the events of a run into output, as JSON lines or as text depending on one flag. Each
 * public method holds the mutex for its whole body, so lines from different threads do not mix;
 * the private helpers rely on the caller holding it. Two fields link the calls: the furthest step
 * announced, and whether a progress bar still occupies the current terminal line.
 */
#include "cli/cli_report.hpp"

#include <algorithm>
#include <array>
#include <regex>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "app/failure_advice.hpp"
#include "cli/progress_text.hpp"
#include "cli/step_labels.hpp"
#include "support/text.hpp"
#include "support/url_credentials.hpp"

namespace pelira {

namespace {

struct LogParts {
  std::string time;
  std::string level;
  std::string message;
};

// "<time>|<level>|<message>"; a line without that shape is all message.
LogParts splitLogLine(const std::string& line) {
  const auto first = line.find('|');
  // The second search runs only if the first bar was found. Later bars stay in the message:
  // "10:00| warn |a|b" gives the level "warn" and the message "a|b".
  const auto second = first == std::string::npos ? first : line.find('|', first + 1);
  if (second == std::string::npos) return {"", "", line};
  return {line.substr(0, first),
          std::string(trimAsciiSpace(line.substr(first + 1, second - first - 1))),
          line.substr(second + 1)};
}

std::optional<std::string> stepTag(const std::string& message) {
  // Static, so the pattern is compiled once and not for each log line.
  static const std::regex tag(R"(\[step:([A-Za-z0-9_-]+)\])");
  std::smatch match;
  if (!std::regex_search(message, match, tag)) return std::nullopt;
  std::string key = match[1];
  // Lower case matches the keys of the step order. The unsigned char matters because tolower is
  // undefined for negative values.
  std::transform(key.begin(), key.end(), key.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return key;
}

}  // namespace

CliReporter::CliReporter(std::FILE* out, std::FILE* err, bool json, bool terminal, CliTask task)
    : out_(out), err_(err), json_(json), terminal_(terminal && !json), task_(task) {}

// Needs mu_ held. Invalid UTF-8 is replaced, where the default dump would throw, and the flush
// lets a reader follow the run line by line.
void CliReporter::writeJson(const nlohmann::json& object) {
  // Whatever a line carries (a failure, a finding, a log line), an address in it is shown
  // without its login.
  const std::string text =
      withoutUrlCredentials(object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  std::fprintf(out_, "%s\n", text.c_str());
  std::fflush(out_);
}

void CliReporter::endProgressLine() {
  if (!progressShown_) return;
  std::fputs("\n", out_);
  progressShown_ = false;
}

void CliReporter::logLine(const std::string& line) {
  std::lock_guard lock(mu_);
  const LogParts parts = splitLogLine(line);
  const auto key = stepTag(parts.message);
  const StepOrder& order = stepOrderOf(task_);
  // Steps count from 1; 0 means no tag or a key outside this task's order. The maximum keeps the
  // count from going back: after step 4, a late "prepare" tag gives max(4, 1) = 4, which is not
  // above stepIndex_, so no step is announced again.
  int index = 0;
  if (key) {
    const auto at = std::find(order.keys.begin(), order.keys.end(), *key);
    if (at != order.keys.end()) {
      index = std::max(stepIndex_, static_cast<int>(at - order.keys.begin()) + 1);
    }
  }
  if (json_) {
    writeJson({{"type", "log"},
               {"time", parts.time},
               {"level", parts.level},
               {"message", parts.message}});
    if (key && index > stepIndex_) {
      writeJson({{"type", "step"},
                 {"step", *key},
                 {"index", index},
                 {"total", order.keys.size()},
                 {"label", stepLabelOf(task_, *key)}});
    }
  } else if (key && index > stepIndex_) {
    endProgressLine();
    std::fprintf(out_, "步骤 %d/%zu：%s\n", index, order.keys.size(),
                 stepLabelOf(task_, *key).c_str());
    std::fflush(out_);
  } else if (parts.level == "warn" || parts.level == "error") {
    endProgressLine();
    std::fprintf(out_, "  %s\n", parts.message.c_str());
    std::fflush(out_);
  }
  // Updated last, since the branches above compare against the old value.
  if (key && index > stepIndex_) stepIndex_ = index;
}

void CliReporter::finding(const std::string& level, const std::string& code,
                          const std::string& message) {
  std::lock_guard lock(mu_);
  if (json_) {
    writeJson({{"type", "preflight"}, {"level", level}, {"code", code}, {"message", message}});
    return;
  }
  // Errors come back whole in the failure; a warning is said once, here.
  if (level != "error") {
    std::fprintf(out_, "注意：%s\n", withoutUrlCredentials(message).c_str());
    std::fflush(out_);
  }
}

void CliReporter::progress(const nlohmann::json& event) {
  std::lock_guard lock(mu_);
  if (json_) {
    nlohmann::json line = event;
    // Set on a copy, replacing any type the event brought along.
    line["type"] = "progress";
    writeJson(line);
    return;
  }
  if (!terminal_) return;  // a pipe keeps to whole lines
  // The carriage return redraws over the old bar and the escape code clears what a longer one left
  // behind. No newline is written, so the next text has to call endProgressLine first.
  std::fprintf(out_, "\r%s\x1b[K", progressBarLine(event).c_str());
  std::fflush(out_);
  progressShown_ = true;
}

void CliReporter::succeeded(const nlohmann::json& fields, const std::string& text) {
  std::lock_guard lock(mu_);
  if (json_) {
    nlohmann::json result{{"ok", true}};
    // update() overwrites equal keys, so the fields must not contain "ok".
    result.update(fields);
    writeJson(result);
    return;
  }
  endProgressLine();
  std::fputs(text.c_str(), out_);
  std::fflush(out_);
}

void CliReporter::failed(const std::string& errorChain) {
  std::lock_guard lock(mu_);
  const FailureAdvice advice = adviseOnFailure(errorChain);
  // In JSON mode a failure goes to standard output like any other result; the text form below goes
  // to standard error.
  if (json_) {
    writeJson({{"ok", false},
               {"error", errorChain},
               {"hint", fmt::format("{}。{}", advice.headline, advice.advice)},
               {"hintCode", advice.code}});
    return;
  }
  endProgressLine();
  // Flushed before the error is written, so the two streams keep their order on a shared terminal.
  std::fflush(out_);
  std::fprintf(err_, "错误：%s\n%s\n详细信息：%s\n", advice.headline.c_str(), advice.advice.c_str(),
               withoutUrlCredentials(errorChain).c_str());
  std::fflush(err_);
}

}  // namespace pelira
