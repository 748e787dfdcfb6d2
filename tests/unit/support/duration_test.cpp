#include "support/duration.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>

namespace pelira {
namespace {

using namespace std::chrono_literals;

TEST(FormatDuration, MatchesTheCompactForm) {
  struct Case {
    std::chrono::nanoseconds in;
    const char* want;
  };
  const Case cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {999ns, "999ns"},
      {1500ns, "1.5\xC2\xB5s"},
      {1us, "1\xC2\xB5s"},
      {500ms, "500ms"},
      {1001us, "1.001ms"},
      {1500ms, "1.5s"},
      {10s, "10s"},
      {59s, "59s"},
      {60s, "1m0s"},
      {120s, "2m0s"},
      {300s, "5m0s"},
      {600s, "10m0s"},
      {61500ms, "1m1.5s"},
      {1h, "1h0m0s"},
      {1h + 30min, "1h30m0s"},
      {100h + 1ns, "100h0m0.000000001s"},
      {-1500ms, "-1.5s"},
      {-5ns, "-5ns"},
      {std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::min()),
       "-2562047h47m16.854775808s"},
      {std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::max()),
       "2562047h47m16.854775807s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatDuration(c.in), c.want) << c.in.count() << "ns";
  }
}

TEST(FormatDuration, AcceptsCoarserDurations) {
  EXPECT_EQ(formatDuration(std::chrono::minutes(10)), "10m0s");
  EXPECT_EQ(formatDuration(std::chrono::seconds(5)), "5s");
}

}  // namespace
}  // namespace pelira
