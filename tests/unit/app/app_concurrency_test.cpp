// Calls overlap: status polls and log reads are answered while a run's call blocks.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "app/app_methods.hpp"
#include "app_fixture.hpp"
#include "platform/file_lock.hpp"
#include "support/utf8_fs.hpp"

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

// A second tab or a reloaded page must not start a run on top of the one in progress:
// it is refused before it touches the log or the folders, and status keeps answering.
TEST_F(AppConcurrencyTest, ASecondRunIsRefusedWhileOneRuns) {
  MethodTable table = makeMethodTable(app);
  Gate started, release;
  pipeline.onRun = [&](Logger& log) -> Status {
    log.infof("[step:prepare] prepare step started");
    started.open();
    release.wait();
    return {};
  };
  for (int i = 0; i < 2; ++i) runner.expect(testing::unstartable());

  auto run = std::async(std::launch::async, [&] {
    return table.call("RunPipeline", json::array({{{"appPath", tmp.file("w")}}}));
  });
  started.wait();
  const auto resets = [&] {
    std::size_t n = 0;
    for (const auto& e : shell->events()) n += e.name == "pipeline-log-reset";
    return n;
  };
  const std::size_t resetsBefore = resets();
  for (const char* method : {"RunPipeline", "RunUninstall"}) {
    auto second = table.call(method, json::array({{{"appPath", tmp.file("other")}}}));
    ASSERT_FALSE(second.has_value()) << method;
    EXPECT_EQ(second.error().message(), kRunAlreadyInProgress);
  }
  EXPECT_TRUE(table.call("GetStatus", json::array()).has_value());
  release.open();
  ASSERT_TRUE(run.get().has_value());

  EXPECT_EQ(resets(), resetsBefore);
  EXPECT_FALSE(pelira::testing::utf8fs::exists(tmp.file("other")));
  EXPECT_EQ(pipeline.installs.size(), 1u);
  EXPECT_TRUE(pipeline.uninstalls.empty());
  // Once the run ended the service takes the next one.
  pipeline.onRun = nullptr;
  EXPECT_TRUE(table.call("RunUninstall", json::array({{{"appPath", tmp.file("w")}}})).has_value());
}

// Another process installing into the same folder holds its lock file: this service
// refuses at once, before the log or the folders change, and takes the next run once the
// lock is let go.
TEST_F(AppConcurrencyTest, ARunIsRefusedWhileAnotherProcessHoldsTheWorkingFolder) {
  const std::string dir = tmp.file("w");
  pelira::testing::utf8fs::create_directories(dir);
  auto other = tryLockFile(dir + "/" + kRunLockName);
  ASSERT_TRUE(other && *other);
  for (const char* method : {"RunPipeline", "RunUninstall"}) {
    auto refused = makeMethodTable(app).call(method, json::array({{{"appPath", dir}}}));
    ASSERT_FALSE(refused.has_value()) << method;
    EXPECT_EQ(refused.error().message(), kRunAlreadyInProgress);
  }
  EXPECT_TRUE(shell->events().empty()) << "no log reset";
  EXPECT_FALSE(pelira::testing::utf8fs::exists(dir + "/install.log"));
  EXPECT_TRUE(pipeline.installs.empty());
  EXPECT_TRUE(pipeline.uninstalls.empty());

  other->reset();
  EXPECT_TRUE(app.RunPipeline({.Uid = "0",
                               .AppPath = dir,
                               .VmDiskPath = {},
                               .VmDiskSizeGB = {},
                               .PreFormatDataDisk = false}));
  EXPECT_EQ(pipeline.installs.size(), 1u);
}

}  // namespace
}  // namespace pelira
