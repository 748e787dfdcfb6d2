#pragma once
// A download's progress as one terminal line: a bar, bytes, speed and time left.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace pelira {

// The page's words: "800 B", "512.0 KB", "1.2 GB" (1024-based, one decimal).
std::string byteCountText(std::uint64_t bytes);
// The page's words: "剩余不到 1 分钟", "剩余约 3 分钟", "剩余约 1 小时 5 分钟" (rounded up).
std::string timeLeftText(std::uint64_t seconds);
// "[#####-----] 已下载 1.2 GB / 3.4 GB · 12.5 MB/s · 剩余约 3 分钟" from a progress event
// {bytesDone, bytesTotal?, bytesPerSecond?, secondsLeft?}; what is not known is left out.
std::string progressBarLine(const nlohmann::json& event);

}  // namespace pelira
