#include "cli/progress_text.hpp"

#include <gtest/gtest.h>

namespace pelira {
namespace {

// The same table as the page's own, so a terminal and the window say the same.
TEST(ProgressTextTest, BytesAndTimeLeftReadLikeThePage) {
  constexpr std::uint64_t KiB = 1024, MiB = KiB * 1024, GiB = MiB * 1024;
  const struct {
    std::uint64_t bytes;
    const char* text;
  } sizes[] = {{0, "0 B"},
               {1023, "1023 B"},
               {1024, "1.0 KB"},
               {1048575, "1.0 MB"},
               {GiB * 12 / 10, "1.2 GB"},
               {GiB * 34 / 10, "3.4 GB"},
               {MiB * 25 / 2, "12.5 MB"},
               {GiB * 1024 * 5, "5.0 TB"}};
  for (const auto& s : sizes) EXPECT_EQ(byteCountText(s.bytes), s.text) << s.bytes;

  const struct {
    std::uint64_t seconds;
    const char* text;
  } times[] = {{0, "剩余不到 1 分钟"},
               {59, "剩余不到 1 分钟"},
               {60, "剩余约 1 分钟"},
               {61, "剩余约 2 分钟"},
               {170, "剩余约 3 分钟"},
               {3599, "剩余约 1 小时"},
               {3600, "剩余约 1 小时"},
               {3601, "剩余约 1 小时 1 分钟"},
               {2 * 3600 + 30 * 60, "剩余约 2 小时 30 分钟"}};
  for (const auto& t : times) EXPECT_EQ(timeLeftText(t.seconds), t.text) << t.seconds;
}

TEST(ProgressTextTest, BarLineLeavesOutWhatIsNotKnown) {
  constexpr double GiB = 1024.0 * 1024 * 1024;
  EXPECT_EQ(progressBarLine({{"bytesDone", 1.2 * GiB},
                             {"bytesTotal", 2.4 * GiB},
                             {"bytesPerSecond", 12.5 * 1024 * 1024},
                             {"secondsLeft", 96}}),
            "[############------------] 已下载 1.2 GB / 2.4 GB · 12.5 MB/s · 剩余约 2 分钟");
  EXPECT_EQ(progressBarLine({{"bytesDone", 5120},
                             {"bytesTotal", nullptr},
                             {"bytesPerSecond", 0},
                             {"secondsLeft", nullptr}}),
            "已下载 5.0 KB")
      << "no speed, no time left while nothing moves";
  EXPECT_EQ(progressBarLine({{"bytesDone", 9 * GiB}, {"bytesTotal", 3 * GiB}}),
            "[########################] 已下载 9.0 GB / 9.0 GB")
      << "an understated total never shows less than what is done, and the bar stops full";
}

}  // namespace
}  // namespace pelira
