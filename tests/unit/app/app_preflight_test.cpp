// The pre-flight check as the page reaches it, and RunPipeline refusing on its errors.

#include <filesystem>
#include <future>

#include <gtest/gtest.h>

#include "app/app_methods.hpp"
#include "app_fixture.hpp"
#include "support/utf8_fs.hpp"

namespace pelira {
namespace {

using nlohmann::json;
using testing::AppFixture;
using testing::testSettings;

const PreflightFinding kOld{"error", "virtualbox-too-old", "VirtualBox 过旧"};
const PreflightFinding kMemory{"error", "memory", "内存不足"};
const PreflightFinding kHeld{"warning", "virtualization-held", "硬件虚拟化被占用"};

PipelineRequest request(const std::string& appPath, const std::string& diskPath) {
  return {.Uid = "0",
          .AppPath = appPath,
          .VmDiskPath = diskPath,
          .VmDiskSizeGB = "20",
          .PreFormatDataDisk = false};
}

class AppPreflightTest : public ::testing::Test, public AppFixture {
 protected:
  std::vector<PreflightFinding> findings;
  std::vector<PipelineRequest> asked;
  App checked{AppHost{.pipeline = pipeline,
                      .runner = runner,
                      .adapters = adapters,
                      .clock = clock,
                      .settings = testSettings(defaultDir),
                      .preflight = [this](const PipelineRequest& r) {
                        asked.push_back(r);
                        return findings;
                      }}};
  MethodTable table = makeMethodTable(checked);

  AppPreflightTest() { checked.setContext(shell); }
};

TEST_F(AppPreflightTest, ThePageGetsEveryFindingWithItsLevelAndCode) {
  findings = {kOld, kHeld};
  auto answer = table.call(
      "Preflight",
      json::array(
          {{{"appPath", tmp.file("w")}, {"vmDiskPath", tmp.file("d")}, {"vmDiskSizeGB", "30"}}}));
  ASSERT_TRUE(answer.has_value()) << answer.error().message();
  EXPECT_EQ(*answer, json::parse(R"([
      {"level":"error","code":"virtualbox-too-old","message":"VirtualBox 过旧"},
      {"level":"warning","code":"virtualization-held","message":"硬件虚拟化被占用"}])"));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].AppPath, tmp.file("w"));
  EXPECT_EQ(asked[0].VmDiskSizeGB, "30");
  EXPECT_FALSE(table.call("Preflight", json::array()).has_value());
}

TEST_F(AppPreflightTest, RunPipelineRefusesWithEveryErrorBeforeAnythingChanges) {
  findings = {kOld, kHeld, kMemory};
  auto run = checked.RunPipeline(request(tmp.file("w"), tmp.file("d")));
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().message(), "安装前检查未通过：\nVirtualBox 过旧\n内存不足");
  EXPECT_TRUE(pipeline.installs.empty());
  EXPECT_TRUE(shell->events().empty()) << "no log reset";
  EXPECT_FALSE(pelira::testing::utf8fs::exists(tmp.file("w")));
  EXPECT_FALSE(pelira::testing::utf8fs::exists(tmp.file("d")));

  // Warnings alone do not stop it.
  findings = {kHeld};
  EXPECT_TRUE(checked.RunPipeline(request(tmp.file("w"), tmp.file("d"))));
  EXPECT_EQ(pipeline.installs.size(), 1u);
}

TEST_F(AppPreflightTest, ARunInProgressIsSaidBeforeAnyCheck) {
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  pipeline.onRun = [&](Logger&) -> Status {
    entered.set_value();
    released.wait();
    return {};
  };
  auto first = std::async(std::launch::async, [&] {
    return checked.RunPipeline(request(tmp.file("w"), tmp.file("d")));
  });
  entered.get_future().wait();
  findings = {kOld};
  const std::size_t before = asked.size();
  auto second = checked.RunPipeline(request(tmp.file("w"), tmp.file("d")));
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message(), kRunAlreadyInProgress);
  EXPECT_EQ(asked.size(), before);
  release.set_value();
  EXPECT_TRUE(first.get());
}

}  // namespace
}  // namespace pelira
