// Calls overlap: status polls and log reads are answered while a run's call blocks.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "app/app_methods.hpp"
#include "app_fixture.hpp"

namespace pelira {
namespace {

using nlohmann::json;
using testing::AppFixture;

// A gate the blocked run waits on until the test opens it.
class Gate {
 public:
  void open() {
    std::lock_guard lk(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

class AppConcurrencyTest : public ::testing::Test, public AppFixture {};

TEST_F(AppConcurrencyTest, OtherCallsAreAnsweredWhileARunBlocks) {
  MethodTable table = makeMethodTable(app);
  Gate started, release;
  pipeline.onRun = [&](Logger& log) -> Status {
    log.infof("[step:prepare] prepare step started");
    // A copier thread feeding child output while the page reads the log.
    std::thread copier([&] {
      for (int i = 0; i < 200; ++i) (void)log.write("child " + std::to_string(i) + "\n");
    });
    started.open();
    release.wait();
    copier.join();
    return {};
  };
  for (int i = 0; i < 3; ++i) runner.expect(testing::unstartable());

  auto run = std::async(std::launch::async, [&] {
    return table.call("RunPipeline", json::array({{{"appPath", tmp.file("w")}}}));
  });
  started.wait();
  // Each answer comes from another thread while the run holds its call; a lock held
  // across the run would leave these waiting until the test gives up.
  auto others = std::async(std::launch::async, [&] {
    std::vector<Result<json>> answers;
    for (int i = 0; i < 3; ++i) {
      answers.push_back(table.call("GetStatus", json::array()));
      answers.push_back(table.call("GetLogs", json::array()));
      answers.push_back(table.call("HasInstallConfig", json::array({""})));
      answers.push_back(table.call("GetQRCode", json::array()));
    }
    return answers;
  });
  const bool answered = others.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  release.open();
  ASSERT_TRUE(answered) << "calls waited for the run";
  for (const auto& a : others.get()) EXPECT_TRUE(a.has_value()) << a.error().message();
  auto result = run.get();
  ASSERT_TRUE(result.has_value()) << result.error().message();

  const auto lines = shell->logLines();
  EXPECT_EQ(lines.size(), 201u);
  EXPECT_EQ(lines.back(), "child 199");
}

}  // namespace
}  // namespace pelira
