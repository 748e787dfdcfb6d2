// The start at boot on Windows: the definition schtasks is handed (through a scripted
// schtasks), and a private tree, where the host's scheduler is never asked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pipeline/autostart_state.hpp"
#include "pipeline/steps/8_autostart.hpp"
#include "platform/guarded_files.hpp"
#include "support/captured_log.hpp"
#include "support/host_expectations.hpp"
#include "support/temp_dir.hpp"
#include "support/utf8_fs.hpp"
#include "support/vm_step_fakes.hpp"

namespace pelira {
namespace {

namespace fs = pelira::testing::utf8fs;

class AutostartWindowsTest : public ::testing::Test {
 protected:
  AutostartOptions options(std::string root) const {
    return AutostartOptions{.Logger = log.logger,
                            .VmName = "zrvm1",
                            .VBoxManagePath = program(),
                            .AutostartRoot = std::move(root),
                            .WorkDir = work()};
  }
  std::string root() const { return tmp.file("host-root"); }
  std::string program() const { return tmp.file(R"(Virtual Box\VBoxManage.exe)"); }
  std::string work() const { return tmp.file("work"); }
  std::string status() {
    AutostartTarget t;
    t.vmName = "zrvm1";
    t.root = root();
    return autostartStatus(t, host.runner, work());
  }

  testing::TempDir tmp;
  testing::CapturedLog log;
  testing::VmStepHost host;
  StepContext ctx = host.context();

  void SetUp() override {
    fs::create_directories(work());
    // A folder only the administrators can write, as VirtualBox's own is.
    ASSERT_TRUE(ensureGuardedDir(tmp.file("Virtual Box")));
    testing::writeFile(program(), "MZ");
  }
};

constexpr std::string_view kUtf16Start("\xFF\xFE<\0", 4);  // byte order mark, then '<'

TEST_F(AutostartWindowsTest, HandsSchtasksAUtf16DefinitionAndRemovesItAfterwards) {
  const std::string xmlPath = work() + R"(\Pelira-zrvm1.xml)";
  std::string handed;
  testing::ScriptedCall create;
  create.expectArgs = {"/Create", "/XML", xmlPath, "/TN", "Pelira-zrvm1", "/F"};
  create.effect = [&](const ProcessRequest&) { handed = testing::readFile(xmlPath); };
  host.runner.expect(create);

  auto registered = EnsureVmAutostart(options(""), ctx);
  ASSERT_TRUE(registered) << registered.error().message();
  EXPECT_EQ(host.runner.calls().at(0).program, testing::hostSystemTool("schtasks"));
  EXPECT_TRUE(handed.starts_with(kUtf16Start));
  EXPECT_FALSE(fs::exists(xmlPath));
}

TEST_F(AutostartWindowsTest, APrivateTreeKeepsTheDefinitionAndAsksNoScheduler) {
  const std::string stored = root() + R"(\Windows\System32\Tasks\Pelira-zrvm1)";
  EXPECT_EQ(status(), "off");
  ASSERT_TRUE(EnsureVmAutostart(options(root()), ctx));
  EXPECT_TRUE(testing::readFile(stored).starts_with(kUtf16Start));
  EXPECT_EQ(status(), "on");

  ASSERT_TRUE(RemoveVmAutostart(options(root()), ctx));
  EXPECT_FALSE(fs::exists(stored));
  EXPECT_EQ(status(), "off");
  EXPECT_TRUE(host.runner.calls().empty());
}

}  // namespace
}  // namespace pelira
