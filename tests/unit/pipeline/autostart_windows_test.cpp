// The start at boot on Windows through a scripted schtasks: the definition file it is
// handed, the command lines, and the status read from the scheduler's task folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pipeline/autostart_state.hpp"
#include "pipeline/steps/8_autostart.hpp"
#include "platform/scheduled_task.hpp"
#include "support/captured_log.hpp"
#include "support/temp_dir.hpp"
#include "support/vm_step_fakes.hpp"

namespace pelira {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

class AutostartWindowsTest : public ::testing::Test {
 protected:
  AutostartOptions options() const {
    return AutostartOptions{
        .Logger = log.logger,
        .VmName = "zrvm1",
        .VBoxManagePath = R"(C:\Program Files\Oracle\VirtualBox\VBoxManage.exe)",
        .AutostartRoot = root(),
        .WorkDir = work()};
  }
  AutostartTarget target() const {
    AutostartTarget t;
    t.vmName = "zrvm1";
    t.root = root();
    t.workDir = work();
    return t;
  }
  std::string root() const { return tmp.file("host-root"); }
  std::string work() const { return tmp.file("work"); }
  std::string taskFile() const { return root() + R"(\Windows\System32\Tasks\Pelira-zrvm1)"; }
  std::string status() { return autostartStatus(target(), host.runner, work()); }

  testing::TempDir tmp;
  testing::CapturedLog log;
  testing::VmStepHost host;
  StepContext ctx = host.context();

  void SetUp() override { fs::create_directories(work()); }
};

TEST_F(AutostartWindowsTest, HandsSchtasksAUtf16DefinitionAndRemovesItAfterwards) {
  const std::string xmlPath = work() + R"(\Pelira-zrvm1.xml)";
  std::string handed;
  testing::ScriptedCall create;
  create.expectArgs = {"/Create", "/XML", xmlPath, "/TN", "Pelira-zrvm1", "/F"};
  create.effect = [&](const ProcessRequest&) { handed = testing::readFile(xmlPath); };
  host.runner.expect(create);

  auto registered = EnsureVmAutostart(options(), ctx);
  ASSERT_TRUE(registered) << registered.error().message();
  EXPECT_EQ(host.runner.calls().at(0).program, "schtasks");
  ASSERT_GE(handed.size(), 4u);
  EXPECT_EQ(handed.substr(0, 4), std::string("\xFF\xFE<\0", 4)) << "byte order mark, then '<'";
  EXPECT_FALSE(fs::exists(xmlPath));
}

TEST_F(AutostartWindowsTest, StatusAsksTheSchedulerOnlyWhenTheTaskExists) {
  EXPECT_EQ(status(), "off");
  EXPECT_TRUE(host.runner.calls().empty());

  testing::writeFile(taskFile(), "<Task/>");
  host.runner.expect(Args{"/Query", "/TN", "Pelira-zrvm1"}, 0, "Pelira-zrvm1  N/A  Ready\r\n");
  EXPECT_EQ(status(), "on");

  host.runner.expect(Args{"/Delete", "/TN", "Pelira-zrvm1", "/F"}, 1,
                     "ERROR: Access is denied.\r\n");
  auto removed = RemoveVmAutostart(options(), ctx);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().message(),
            "remove autostart failed: schtasks /Delete /TN Pelira-zrvm1 /F: exit status 1 "
            "(ERROR: Access is denied.)");
  EXPECT_EQ(host.runner.pending(), 0u);
}

}  // namespace
}  // namespace pelira
