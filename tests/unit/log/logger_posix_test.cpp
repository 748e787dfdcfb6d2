#include "log/logger.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <fmt/chrono.h>

#include "support/temp_dir.hpp"

namespace pelira {
namespace {

class RecordingSink : public ByteSink {
 public:
  Result<std::size_t> write(std::string_view bytes) override {
    writes.emplace_back(bytes);
    return bytes.size();
  }
  std::vector<std::string> writes;
};

// The zone is switched through TZ, which only the C library of a POSIX system reads.
TEST(Logger, TimestampIsLocalTime) {
  // Wall-clock minutes taken around the line; a local zone far from UTC shows
  // whether the logger uses local time.
  const char* oldTz = std::getenv("TZ");
  const std::string savedTz = oldTz ? oldTz : "";
  setenv("TZ", "XYZ-5:30", 1);
  tzset();
  auto minuteNow = [] {
    return fmt::format("{:%Y-%m-%d %H:%M}", fmt::localtime(std::time(nullptr)));
  };
  auto sink = std::make_shared<RecordingSink>();
  auto logger = Logger::create("info", {}, 0, 0, sink);
  const std::string before = minuteNow();
  logger->infof("x");
  const std::string after = minuteNow();
  if (oldTz) {
    setenv("TZ", savedTz.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();

  ASSERT_EQ(sink->writes.size(), 1u);
  const std::string lineMinute = sink->writes[0].substr(0, 16);
  EXPECT_TRUE(lineMinute == before || lineMinute == after) << sink->writes[0];
}

}  // namespace
}  // namespace pelira
