#include "app/progress_event.hpp"

#include <gtest/gtest.h>

#include "app_fixture.hpp"

namespace pelira {
namespace {

TEST(ProgressEvent, EachReportGoesToThePageAsItsJsonText) {
  auto shell = std::make_shared<testing::FakeShellContext>();
  const DownloadProgressSink sink = progressEventsTo(shell);
  const DownloadProgressReport report{
      .step = "vmimage", .bytesDone = 10, .bytesTotal = 40, .bytesPerSecond = 5, .secondsLeft = 6};
  sink(report);
  ASSERT_EQ(shell->events().size(), 1u);
  EXPECT_EQ(shell->events()[0].name, "pipeline-progress");
  EXPECT_EQ(shell->events()[0].data, downloadProgressJson(report));
  EXPECT_FALSE(progressEventsTo(nullptr)) << "no shell, no sink";
}

}  // namespace
}  // namespace pelira
