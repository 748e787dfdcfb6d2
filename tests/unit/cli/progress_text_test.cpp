#include "cli/progress_text.hpp"

#include <gtest/gtest.h>

namespace pelira {
namespace {

TEST(ProgressTextTest, BytesAndTimeLeftReadLikeThePage) {
  const struct {
    std::uint64_t bytes;
    const char* text;
  } sizes[] = {
      {0, "0 B"},          {999, "999 B"},        {1000, "1 KB"},         {512000, "512 KB"},
      {1200000, "1.2 MB"}, {12500000, "12.5 MB"}, {1200000000, "1.2 GB"}, {3400000000, "3.4 GB"}};
  for (const auto& s : sizes) EXPECT_EQ(byteCountText(s.bytes), s.text) << s.bytes;

  const struct {
    std::uint64_t seconds;
    const char* text;
  } times[] = {{0, "剩余约 0 秒"},     {45, "剩余约 45 秒"},    {60, "剩余约 1 分钟"},
               {170, "剩余约 3 分钟"}, {3600, "剩余约 1 小时"}, {3900, "剩余约 1 小时 5 分钟"}};
  for (const auto& t : times) EXPECT_EQ(timeLeftText(t.seconds), t.text) << t.seconds;
}

TEST(ProgressTextTest, BarLineLeavesOutWhatIsNotKnown) {
  EXPECT_EQ(progressBarLine({{"bytesDone", 1200000000},
                             {"bytesTotal", 2400000000},
                             {"bytesPerSecond", 12500000},
                             {"secondsLeft", 96}}),
            "[############------------] 已下载 1.2 GB / 2.4 GB · 12.5 MB/s · 剩余约 2 分钟");
  EXPECT_EQ(progressBarLine({{"bytesDone", 5000}, {"bytesTotal", nullptr}, {"bytesPerSecond", 0}}),
            "已下载 5 KB");
  EXPECT_EQ(progressBarLine({{"bytesDone", 9e9}, {"bytesTotal", 3e9}}),
            "[########################] 已下载 9.0 GB / 3.0 GB")
      << "a bar never runs past full";
}

}  // namespace
}  // namespace pelira
