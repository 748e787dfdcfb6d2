#include "cli/progress_text.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace pelira {

namespace {

constexpr int kBarWidth = 24;

std::optional<double> numberAt(const nlohmann::json& event, const char* key) {
  if (!event.contains(key) || !event[key].is_number()) return std::nullopt;
  return event[key].get<double>();
}

}  // namespace

std::string byteCountText(std::uint64_t bytes) {
  const double value = static_cast<double>(bytes);
  if (value >= 1e9) return fmt::format("{:.1f} GB", value / 1e9);
  if (value >= 1e6) return fmt::format("{:.1f} MB", value / 1e6);
  if (value >= 1e3) return fmt::format("{:.0f} KB", value / 1e3);
  return fmt::format("{} B", bytes);
}

std::string timeLeftText(std::uint64_t seconds) {
  if (seconds < 60) return fmt::format("剩余约 {} 秒", seconds);
  const std::uint64_t minutes = (seconds + 30) / 60;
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
    const int filled = static_cast<int>(std::clamp(*done / *total, 0.0, 1.0) * kBarWidth);
    line = fmt::format("[{}{}] ", std::string(filled, '#'), std::string(kBarWidth - filled, '-'));
  }
  const auto bytes = [](double v) { return byteCountText(static_cast<std::uint64_t>(v)); };
  line += "已下载 " + (done ? bytes(*done) : std::string("0 B"));
  if (total) line += " / " + bytes(*total);
  if (rate && *rate > 0) line += " · " + bytes(*rate) + "/s";
  if (eta && *eta >= 0) line += " · " + timeLeftText(static_cast<std::uint64_t>(*eta));
  return line;
}

}  // namespace pelira
