// The start at boot on Linux: the unit in a private tree, the systemctl command lines, the
// failure the status shows, and the removal.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "pipeline/autostart_state.hpp"
#include "pipeline/steps/8_autostart.hpp"
#include "platform/host.hpp"
#include "support/captured_log.hpp"
#include "support/temp_dir.hpp"
#include "support/vm_step_fakes.hpp"

namespace pelira {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using testing::readFile;
using Args = std::vector<std::string>;

constexpr const char* kUnit = "pelira-zrvm1.service";

std::string thisUser() {
  passwd* entry = ::getpwuid(::geteuid());
  return entry != nullptr ? entry->pw_name : "";
}

class AutostartPosixTest : public ::testing::Test {
 protected:
  AutostartPosixTest() { host.environment.values["VBOX_USER_HOME"] = "/srv/vbox home"; }

  AutostartOptions options() const {
    return AutostartOptions{.Logger = log.logger,
                            .VmName = "zrvm1",
                            .VBoxManagePath = program(),
                            .AutostartRoot = root(),
                            .WorkDir = work()};
  }
  AutostartTarget target() const {
    AutostartTarget t;
    t.vmName = "zrvm1";
    t.root = root();
    return t;
  }
  std::string root() const { return tmp.file("host-root"); }
  std::string program() const { return tmp.file("Virtual Box/VBoxManage"); }
  std::string work() const { return tmp.file("work"); }
  std::string unitPath() const { return root() + "/etc/systemd/system/" + kUnit; }
  Args systemctl(const char* verb) const { return {"--root=" + root(), verb, kUnit}; }
  std::string status() { return autostartStatus(target(), host.runner, work()); }

  testing::TempDir tmp;
  testing::CapturedLog log;
  testing::VmStepHost host;
  StepContext ctx = host.context();

  void SetUp() override {
    fs::create_directories(work());
    fs::create_directories(tmp.file("Virtual Box"));
    testing::writeFile(program(), "#!/bin/sh\n");
    fs::permissions(program(), fs::perms(0755));
    fs::permissions(tmp.file("Virtual Box"), fs::perms(0755));
  }
};

TEST_F(AutostartPosixTest, WritesTheUnitEnablesItAndARerunRegistersNothingNew) {
  host.runner.expect(systemctl("enable"));
  auto registered = EnsureVmAutostart(options(), ctx);
  ASSERT_TRUE(registered) << registered.error().message();

  EXPECT_EQ(readFile(unitPath()),
            "[Unit]\n"
            "Description=Pelira node machine\n"
            "Wants=network-online.target\n"
            "After=network-online.target vboxdrv.service\n"
            "StartLimitIntervalSec=600\n"
            "StartLimitBurst=10\n"
            "\n[Service]\n"
            "Type=oneshot\n"
            "RemainAfterExit=yes\n"
            "Restart=on-failure\n"
            "RestartSec=30\n"
            "User=" +
                thisUser() +
                "\n"
                "Environment=\"VBOX_USER_HOME=/srv/vbox home\"\n"
                "ExecStart=\"" +
                program() +
                "\" startvm \"zrvm1\" --type headless\n"
                "ExecStop=\"" +
                program() +
                "\" controlvm \"zrvm1\" savestate\n"
                "TimeoutStopSec=300\n"
                "\n[Install]\n"
                "WantedBy=multi-user.target\n");
  EXPECT_EQ(fs::status(unitPath()).permissions(), fs::perms(0644));
  EXPECT_EQ(host.runner.calls().at(0).program, "systemctl");

  // The same unit again: the file is left as it is and enable is asked once more, which
  // systemd answers by changing nothing.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(unitPath(), old);
  host.runner.expect(systemctl("enable"));
  ASSERT_TRUE(EnsureVmAutostart(options(), ctx));
  EXPECT_EQ(fs::last_write_time(unitPath()), old);
  EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(unitPath()).parent_path()),
                          fs::directory_iterator()),
            1);

  host.runner.expect(systemctl("is-enabled"), 0, "enabled\n");
  EXPECT_EQ(status(), "on");
  EXPECT_EQ(host.runner.pending(), 0u);
}

TEST_F(AutostartPosixTest, AFailureIsLoggedKeptForTheStatusAndClearedByASuccess) {
  host.runner.expect(systemctl("enable"), 1, "", "Failed to enable unit: Access denied\n");
  auto registered = EnsureVmAutostart(options(), ctx);
  ASSERT_FALSE(registered);
  const std::string why = "systemctl --root=" + root() + " enable " + kUnit +
                          ": exit status 1 (Failed to enable unit: Access denied)";
  EXPECT_EQ(registered.error().message(), why);
  EXPECT_THAT(log.leveledMessages(),
              Contains("info|[step:initvm] warning: autostart setup failed: " + why));

  host.runner.expect(systemctl("is-enabled"), 1, "disabled\n");
  EXPECT_EQ(status(), "error: " + why);

  host.runner.expect(systemctl("enable"));
  ASSERT_TRUE(EnsureVmAutostart(options(), ctx));
  host.runner.expect(systemctl("is-enabled"), 0, "enabled\n");
  EXPECT_EQ(status(), "on");
  EXPECT_EQ(host.runner.pending(), 0u);
}

TEST_F(AutostartPosixTest, ASettingThatWouldMisleadTheUnitIsAFailureNotAUnit) {
  AutostartOptions o = options();
  o.VBoxManagePath = "VBoxManage";
  auto registered = EnsureVmAutostart(o, ctx);
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error().message(), "vbox manage path must be absolute: VBoxManage");
  EXPECT_FALSE(fs::exists(unitPath()));
  EXPECT_EQ(status(), "error: vbox manage path must be absolute: VBoxManage");
  EXPECT_THAT(host.runner.calls(), ::testing::IsEmpty());
}

TEST_F(AutostartPosixTest, AProgramOthersCouldChangeIsNeverRunAtBoot) {
  fs::permissions(tmp.file("Virtual Box"), fs::perms(0777));
  auto registered = EnsureVmAutostart(options(), ctx);
  ASSERT_FALSE(registered);
  const std::string why = "program " + program() + ": folder " + tmp.file("Virtual Box") +
                          " can be written by every user";
  EXPECT_EQ(registered.error().message(), why);
  EXPECT_FALSE(fs::exists(unitPath()));
  EXPECT_THAT(host.runner.calls(), ::testing::IsEmpty());
  EXPECT_EQ(status(), "error: " + why);
}

TEST_F(AutostartPosixTest, ALinkAtTheUnitsPlaceIsNotWrittenThrough) {
  const std::string victim = tmp.file("victim");
  testing::writeFile(victim, "keep");
  fs::create_directories(fs::path(unitPath()).parent_path());
  fs::create_symlink(victim, unitPath());

  auto registered = EnsureVmAutostart(options(), ctx);
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error().message(), "open " + unitPath() + ": is a symbolic link");
  EXPECT_EQ(readFile(victim), "keep");
  EXPECT_THAT(host.runner.calls(), ::testing::IsEmpty());
}

TEST_F(AutostartPosixTest, RemovalDisablesDeletesAndForgets) {
  host.runner.expect(systemctl("enable"), 1, "no");
  ASSERT_FALSE(EnsureVmAutostart(options(), ctx));
  ASSERT_TRUE(fs::exists(work() + "/autostart_error"));

  host.runner.expect(systemctl("disable"), 1, "", "Access denied\n");
  auto removed = RemoveVmAutostart(options(), ctx);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().message(), "remove autostart failed: systemctl --root=" + root() +
                                           " disable " + kUnit + ": exit status 1 (Access denied)");
  EXPECT_TRUE(fs::exists(unitPath())) << "kept for the next try";

  host.runner.expect(systemctl("disable"));
  ASSERT_TRUE(RemoveVmAutostart(options(), ctx));
  EXPECT_FALSE(fs::exists(unitPath()));
  EXPECT_FALSE(fs::exists(work() + "/autostart_error"));
  EXPECT_EQ(status(), "off") << "and no command asked";

  ASSERT_TRUE(RemoveVmAutostart(options(), ctx)) << "nothing registered";
  EXPECT_EQ(host.runner.pending(), 0u);
  EXPECT_EQ(host.runner.calls().size(), 3u);
}

// The real systemctl works on a private tree without a running manager, as the demo uses it.
TEST_F(AutostartPosixTest, TheRealSystemctlEnablesAndDisablesInAPrivateTree) {
  if (::access("/usr/bin/systemctl", X_OK) != 0 && ::access("/bin/systemctl", X_OK) != 0) {
    GTEST_SKIP() << "systemctl is not installed";
  }
  auto runner = makeHostProcessRunner();
  StepContext real{*runner,         host.clock,       host.system, host.adapters,
                   host.signatures, host.environment, {},          nullptr};
  auto registered = EnsureVmAutostart(options(), real);
  ASSERT_TRUE(registered) << registered.error().message();
  const std::string wants = root() + "/etc/systemd/system/multi-user.target.wants/" + kUnit;
  EXPECT_TRUE(fs::is_symlink(wants));
  EXPECT_EQ(autostartStatus(target(), *runner, work()), "on");

  ASSERT_TRUE(RemoveVmAutostart(options(), real));
  EXPECT_FALSE(fs::exists(fs::symlink_status(wants)));
  EXPECT_EQ(autostartStatus(target(), *runner, work()), "off");
}

}  // namespace
}  // namespace pelira
