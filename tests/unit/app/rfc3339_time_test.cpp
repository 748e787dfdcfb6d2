#include "app/rfc3339_time.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

namespace pelira {
namespace {

TEST(Rfc3339TimeTest, OffsetsAreWrittenAsHoursAndMinutesOrZ) {
  std::tm t{};
  t.tm_year = 2025 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 2;
  t.tm_hour = 15;
  t.tm_min = 4;
  t.tm_sec = 5;
  struct Case {
    long offset;
    const char* text;
  } cases[] = {
      {0, "2025-01-02T15:04:05Z"},
      {8 * 3600, "2025-01-02T15:04:05+08:00"},
      {-(3 * 3600 + 30 * 60), "2025-01-02T15:04:05-03:30"},
      {5 * 3600 + 45 * 60, "2025-01-02T15:04:05+05:45"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatRfc3339(t, c.offset), c.text) << c.offset;
}

TEST(Rfc3339TimeTest, LocalTimeCarriesTheZoneOffsetOfThatMoment) {
  // Whatever the host's zone, the text read back as UTC is the moment itself.
  const std::time_t moment = 1735830245;  // 2025-01-02T15:04:05Z
  const std::string text = localRfc3339(moment);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      text, m, std::regex(R"((\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)(Z|([+-])(\d\d):(\d\d)))")))
      << text;
  namespace ch = std::chrono;
  const ch::sys_days day{ch::year{std::stoi(m[1])} / std::stoi(m[2]) / std::stoi(m[3])};
  long long utc = (day + ch::hours{std::stoi(m[4])} + ch::minutes{std::stoi(m[5])} +
                   ch::seconds{std::stoi(m[6])})
                      .time_since_epoch()
                      .count();
  if (m[7] != "Z") {
    const long long offset = std::stoi(m[9]) * 3600LL + std::stoi(m[10]) * 60LL;
    utc -= m[8] == "+" ? offset : -offset;
  }
  EXPECT_EQ(utc, moment);
}

}  // namespace
}  // namespace pelira
