/*
 * Formats byte counts, remaining time and whole progress events as display text. progressBarLine
 * reads each figure on its own, so a missing one drops its part of the line and not the rest.
 * Nothing is stored or printed here.
 */
#include "cli/progress_text.hpp"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

namespace pelira {

namespace {

constexpr int kBarWidth = 24;

// A missing key, a null and a string all count as unknown. contains() comes first because reading
// a missing key from a const object is undefined.
std::optional<double> numberAt(const nlohmann::json& event, const char* key) {
  if (!event.contains(key) || !event[key].is_number()) return std::nullopt;
  return event[key].get<double>();
}

}  // namespace

std::string byteCountText(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB"};
  constexpr std::size_t kLast = std::size(kUnits) - 1;
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  while (value >= 1024 && unit < kLast) {
    value /= 1024;
    ++unit;
  }
  if (unit == 0) return fmt::format("{} B", bytes);
  std::string text = fmt::format("{:.1f}", value);
  // 1023.96 KB would read "1024.0 KB"; it is the next unit's 1.0.
  if (text == "1024.0" && unit < kLast) return fmt::format("1.0 {}", kUnits[unit + 1]);
  return fmt::format("{} {}", text, kUnits[unit]);
}

std::string timeLeftText(std::uint64_t seconds) {
  if (seconds < 60) return "剩余不到 1 分钟";
  // Rounded up: a shorter promise that is broken reads worse than a longer one kept.
  const std::uint64_t minutes = (seconds + 59) / 60;
  // 61 seconds give 2 minutes. 3541 seconds round up to 60 minutes, so they read as 1 hour with no
  // minutes.
  if (minutes < 60) return fmt::format("剩余约 {} 分钟", minutes);
  if (minutes % 60 == 0) return fmt::format("剩余约 {} 小时", minutes / 60);
  return fmt::format("剩余约 {} 小时 {} 分钟", minutes / 60, minutes % 60);
}

std::string progressBarLine(const nlohmann::json& event) {
  const auto done = numberAt(event, "bytesDone");
  const auto total = numberAt(event, "bytesTotal");
  const auto rate = numberAt(event, "bytesPerSecond");
  const auto eta = numberAt(event, "secondsLeft");
  std::string line;
  if (done && total && *total > 0) {
    // Clamping keeps both string lengths between 0 and kBarWidth, even when more than the total
    // has arrived. 50 of 200 bytes fill 6 of 24 places.
    const int filled = static_cast<int>(std::clamp(*done / *total, 0.0, 1.0) * kBarWidth);
    line = fmt::format("[{}{}] ", std::string(filled, '#'), std::string(kBarWidth - filled, '-'));
  }
  const auto bytes = [](double v) { return byteCountText(static_cast<std::uint64_t>(v)); };
  line += "已下载 " + (done ? bytes(*done) : std::string("0 B"));
  if (total) line += " / " + bytes(std::max(*total, done.value_or(0)));
  const bool moving = rate && *rate > 0;
  if (moving) line += " · " + bytes(*rate) + "/s";
  // An estimate is shown only beside a speed above zero.
  if (moving && eta && *eta >= 0) line += " · " + timeLeftText(static_cast<std::uint64_t>(*eta));
  return line;
}

}  // namespace pelira
