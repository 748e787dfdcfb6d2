#include "shell/call_workers.hpp"

#include <future>
#include <stdexcept>

#include <gtest/gtest.h>

namespace pelira {
namespace {

TEST(CallWorkers, ALongCallDoesNotHoldUpTheNext) {
  CallWorkers workers;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> quickDone;
  ASSERT_TRUE(workers.submit([released] { released.wait(); }));  // a run, blocked
  ASSERT_TRUE(workers.submit([&] { quickDone.set_value(); }));   // a status poll
  quickDone.get_future().wait();  // would hang if the poll waited for the run
  EXPECT_GE(workers.inFlight(), 1);
  release.set_value();
  workers.waitIdle();
  EXPECT_EQ(workers.inFlight(), 0);
}

TEST(CallWorkers, AThrowingJobStillCountsAsFinished) {
  CallWorkers workers;
  ASSERT_TRUE(workers.submit([] { throw std::runtime_error("boom"); }));
  ASSERT_TRUE(workers.submit([] { throw 42; }));
  workers.waitIdle();
  EXPECT_EQ(workers.inFlight(), 0);
}

}  // namespace
}  // namespace pelira
