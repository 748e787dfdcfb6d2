#include "pipeline/download_progress.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "support/fake_clock.hpp"

namespace pelira {
namespace {

using std::chrono::milliseconds;
using testing::FakeClock;

class DownloadProgressTest : public ::testing::Test {
 protected:
  DownloadProgress tracker(std::size_t slots) {
    return DownloadProgress(
        clock, [this](const DownloadProgressReport& r) { reports.push_back(r); }, "vmimage", slots);
  }
  FakeClock clock;
  std::vector<DownloadProgressReport> reports;
};

TEST_F(DownloadProgressTest, ReportsAreThrottledButAFlushAlwaysReports) {
  auto progress = tracker(1);
  for (int i = 1; i <= 50; ++i) {
    progress.setBytes(0, i * 1000);
    clock.advance(milliseconds(10));
  }
  // 500 ms of pieces every 10 ms: the first piece, then one each 250 ms.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].bytesDone, 1000u);
  EXPECT_EQ(reports[1].bytesDone, 26000u);
  progress.flush();
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports.back().bytesDone, 50000u);
}

TEST_F(DownloadProgressTest, PartsAreSummedAndTheTotalIsKnownOnceEveryPartHasOne) {
  auto progress = tracker(3);
  progress.setTotal(0, 100);
  progress.setTotal(1, 100);
  progress.setBytes(0, 100);
  progress.setBytes(1, 40);
  progress.flush();
  EXPECT_EQ(reports.back().bytesDone, 140u);
  EXPECT_FALSE(reports.back().bytesTotal);

  // A server that undercounts (an encoded body) never leaves more done than the total.
  progress.setTotal(2, 10);
  progress.setBytes(2, 30);
  progress.flush();
  EXPECT_EQ(reports.back().bytesDone, 170u);
  EXPECT_EQ(reports.back().bytesTotal, 230u);
}

TEST_F(DownloadProgressTest, RateIsSmoothedAndGivesTheTimeLeft) {
  auto progress = tracker(1);
  progress.setTotal(0, 10'000'000);
  progress.setBytes(0, 0);
  EXPECT_EQ(reports.back().bytesPerSecond, 0);
  EXPECT_FALSE(reports.back().secondsLeft);

  struct Step {
    std::uint64_t bytes;  // on disk after another second
    double rate;
  };
  const Step steps[] = {
      {1'000'000, 1'000'000},  // the first interval is taken as it is
      {2'000'000, 1'000'000},
      {5'000'000, 1'600'000},  // 0.3 * 3 MB/s + 0.7 * 1 MB/s
      {1'000'000, 1'120'000},  // started over: no progress, never a negative rate
  };
  for (const auto& step : steps) {
    clock.advance(std::chrono::seconds(1));
    progress.setBytes(0, step.bytes);
    EXPECT_NEAR(reports.back().bytesPerSecond, step.rate, 1) << step.bytes;
    ASSERT_TRUE(reports.back().secondsLeft);
    EXPECT_NEAR(*reports.back().secondsLeft, (10'000'000.0 - step.bytes) / step.rate, 0.01);
  }
}

TEST_F(DownloadProgressTest, TheEventPayloadNamesEveryFieldWithNullForTheUnknown) {
  using nlohmann::json;
  EXPECT_EQ(json::parse(downloadProgressJson({.step = "virtualbox", .bytesDone = 5})),
            json::parse(R"({"step":"virtualbox","bytesDone":5,"bytesTotal":null,
                            "bytesPerSecond":0.0,"secondsLeft":null})"));
  EXPECT_EQ(json::parse(downloadProgressJson({.step = "vmimage",
                                              .bytesDone = 5,
                                              .bytesTotal = 9,
                                              .bytesPerSecond = 2,
                                              .secondsLeft = 2})),
            json::parse(R"({"step":"vmimage","bytesDone":5,"bytesTotal":9,
                            "bytesPerSecond":2.0,"secondsLeft":2.0})"));
}

TEST(StepKeyOf, IsTheKeyInsideAStepTag) {
  EXPECT_EQ(stepKeyOf("[step:vmimage]"), "vmimage");
  EXPECT_EQ(stepKeyOf("[step:virtualbox]"), "virtualbox");
}

}  // namespace
}  // namespace pelira
