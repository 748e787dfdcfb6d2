// The start-at-boot definitions of both hosts are text, so each build checks both.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/scheduled_task.hpp"
#include "platform/systemd_unit.hpp"

namespace pelira {
namespace {

using ::testing::HasSubstr;
using Commands = std::vector<std::vector<std::string>>;

AutostartTarget linuxTarget() {
  AutostartTarget t;
  t.vmName = "zrvm1";
  t.vboxManagePath = "/usr/bin/VBoxManage";
  t.account = "root";
  t.vboxUserHome = "/root/.VirtualBox";
  return t;
}

AutostartTarget windowsTarget() {
  AutostartTarget t;
  t.vmName = "zrvm1";
  t.vboxManagePath = R"(C:\Program Files\Oracle\VirtualBox\VBoxManage.exe)";
  t.account = "S-1-5-21-1004336348-1177238915-682003330-1001";
  t.workDir = R"(C:\ProgramData\PeliraCloud)";
  return t;
}

TEST(SystemdUnit, TheWholeUnit) {
  auto text = systemdUnitText(linuxTarget());
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text,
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
            "User=root\n"
            "Environment=\"VBOX_USER_HOME=/root/.VirtualBox\"\n"
            "ExecStart=\"/usr/bin/VBoxManage\" startvm \"zrvm1\" --type headless\n"
            "ExecStop=\"/usr/bin/VBoxManage\" controlvm \"zrvm1\" savestate\n"
            "TimeoutStopSec=300\n"
            "\n[Install]\n"
            "WantedBy=multi-user.target\n");
  EXPECT_EQ(systemdUnitName("zrvm1"), "pelira-zrvm1.service");
  EXPECT_EQ(systemdUnitPath(linuxTarget()), "/etc/systemd/system/pelira-zrvm1.service");
  AutostartTarget rooted = linuxTarget();
  rooted.root = "/tmp/demo/host-root";
  EXPECT_EQ(systemdUnitPath(rooted), "/tmp/demo/host-root/etc/systemd/system/pelira-zrvm1.service");
}

TEST(SystemdUnit, OutsideTextStaysOneWordWhateverItHolds) {
  AutostartTarget t = linuxTarget();
  t.vboxManagePath = "/opt/Virtual Box/$HOME/%n/\"x\"\\VBoxManage";
  t.vmName = "a b;rm -rf /";
  t.vboxUserHome = "/home/o'neil/%h $X";
  auto text = systemdUnitText(t);
  ASSERT_TRUE(text) << text.error().message();
  const std::string tool = R"("/opt/Virtual Box/$$HOME/%%n/\"x\"\\VBoxManage")";
  EXPECT_THAT(*text, HasSubstr("ExecStart=" + tool + R"( startvm "a b;rm -rf /" --type headless)"));
  EXPECT_THAT(*text, HasSubstr("ExecStop=" + tool + R"( controlvm "a b;rm -rf /" savestate)"));
  // Environment= expands no variables: only specifiers and quotes need escaping.
  EXPECT_THAT(*text, HasSubstr(R"(Environment="VBOX_USER_HOME=/home/o'neil/%%h $X")"));
  EXPECT_EQ(systemdUnitName("a b/c"), R"(pelira-a\x20b\x2fc.service)");
}

TEST(SystemdUnit, RefusesWhatCannotBeWrittenSafely) {
  struct Case {
    const char* name;
    void (*change)(AutostartTarget&);
    std::string want;
  };
  const Case cases[] = {
      {"relative tool", [](AutostartTarget& t) { t.vboxManagePath = "VBoxManage"; },
       "vbox manage path must be absolute: VBoxManage"},
      {"no machine", [](AutostartTarget& t) { t.vmName.clear(); }, "vm name is required"},
      {"newline in the name", [](AutostartTarget& t) { t.vmName = "zrvm1\nExecStartPre=/bin/sh"; },
       "control character in the vm name or a path"},
      {"newline in a path", [](AutostartTarget& t) { t.vboxUserHome = "/root\n[Service]"; },
       "control character in the vm name or a path"},
      {"account with a specifier", [](AutostartTarget& t) { t.account = "%u"; },
       "account name not usable in a unit: %u"},
      {"no account", [](AutostartTarget& t) { t.account.clear(); },
       "account name not usable in a unit: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AutostartTarget t = linuxTarget();
    c.change(t);
    auto text = systemdUnitText(t);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message(), c.want);
  }
}

TEST(SystemdUnit, CommandLinesForTheRealRootAndForAPrivateTree) {
  AutostartTarget t = linuxTarget();
  EXPECT_EQ(systemctlRegisterCommands(t),
            (Commands{{"daemon-reload"}, {"enable", "pelira-zrvm1.service"}}));
  EXPECT_EQ(systemctlArgs(t, "disable"),
            (std::vector<std::string>{"disable", "pelira-zrvm1.service"}));
  EXPECT_TRUE(systemctlReloads(t));

  t.root = "/tmp/demo/host-root";
  EXPECT_EQ(systemctlRegisterCommands(t),
            (Commands{{"--root=/tmp/demo/host-root", "enable", "pelira-zrvm1.service"}}));
  EXPECT_EQ(systemctlArgs(t, "is-enabled"),
            (std::vector<std::string>{"--root=/tmp/demo/host-root", "is-enabled",
                                      "pelira-zrvm1.service"}));
  EXPECT_FALSE(systemctlReloads(t));
}

TEST(ScheduledTask, TheDefinitionRunsTheToolAtBootAsTheAccountWithoutAPassword) {
  auto xml = scheduledTaskXml(windowsTarget());
  ASSERT_TRUE(xml) << xml.error().message();
  EXPECT_TRUE(
      xml->starts_with("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<Task version=\"1.2\""));
  for (const char* part : {
           "<BootTrigger>\n      <Enabled>true</Enabled>\n      <Repetition>\n"
           "        <Interval>PT2M</Interval>\n        <Duration>PT20M</Duration>\n"
           "        <StopAtDurationEnd>false</StopAtDurationEnd>\n      </Repetition>\n"
           "      <Delay>PT30S</Delay>\n    </BootTrigger>",
           "<UserId>S-1-5-21-1004336348-1177238915-682003330-1001</UserId>\n"
           "      <LogonType>S4U</LogonType>\n      <RunLevel>HighestAvailable</RunLevel>",
           "<DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>",
           "<StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>",
           "<Command>C:\\Program Files\\Oracle\\VirtualBox\\VBoxManage.exe</Command>\n"
           "      <Arguments>startvm &quot;zrvm1&quot; --type headless</Arguments>",
       }) {
    EXPECT_THAT(*xml, HasSubstr(part));
  }
  EXPECT_THAT(*xml, ::testing::Not(HasSubstr("<Password>")));
}

// A task has no environment of its own: the command interpreter sets the folder for the
// tool. What the interpreter makes of it is tested under Wine.
TEST(ScheduledTask, AVirtualBoxFolderIsSetForTheToolByTheInterpreter) {
  AutostartTarget t = windowsTarget();
  t.vboxUserHome = R"(D:\软件\V&B (x) ^ !vbox)";
  auto action = scheduledTaskAction(t);
  ASSERT_TRUE(action) << action.error().message();
  EXPECT_EQ(action->command, R"(%SystemRoot%\System32\cmd.exe)");
  EXPECT_EQ(
      action->arguments,
      R"(/d /v:off /s /c "set "VBOX_USER_HOME=D:\软件\V&B (x) ^ !vbox" && )"
      R"("C:\Program Files\Oracle\VirtualBox\VBoxManage.exe" startvm "zrvm1" --type headless")");
  auto xml = scheduledTaskXml(t);
  ASSERT_TRUE(xml) << xml.error().message();
  EXPECT_THAT(*xml, HasSubstr(R"(<Command>%SystemRoot%\System32\cmd.exe</Command>)"));
  EXPECT_THAT(*xml, HasSubstr("VBOX_USER_HOME=D:\\软件\\V&amp;B (x) ^ !vbox&quot; &amp;&amp;"));
}

TEST(ScheduledTask, OutsideTextStaysOneArgumentAndPlainXml) {
  AutostartTarget t = windowsTarget();
  t.vmName = R"(a "b" & <c>\)";
  t.vboxManagePath = R"(D:\V&B\VBoxManage.exe)";
  auto xml = scheduledTaskXml(t);
  ASSERT_TRUE(xml) << xml.error().message();
  // As the C runtime splits it: startvm, a "b" & <c>\, --type, headless.
  EXPECT_THAT(
      *xml,
      HasSubstr(
          R"(<Arguments>startvm &quot;a \&quot;b\&quot; &amp; &lt;c&gt;\\&quot; --type headless</Arguments>)"));
  EXPECT_THAT(*xml, HasSubstr(R"(<Command>D:\V&amp;B\VBoxManage.exe</Command>)"));
  EXPECT_EQ(scheduledTaskName(t.vmName), "Pelira-a _b_ & _c__");
}

TEST(ScheduledTask, RefusesWhatCannotBeWrittenSafely) {
  struct Case {
    const char* name;
    void (*change)(AutostartTarget&);
    std::string want;
  };
  const Case cases[] = {
      {"relative tool", [](AutostartTarget& t) { t.vboxManagePath = "VBoxManage.exe"; },
       "vbox manage path must be absolute: VBoxManage.exe"},
      {"drive-relative tool", [](AutostartTarget& t) { t.vboxManagePath = "C:VBoxManage.exe"; },
       "vbox manage path must be absolute: C:VBoxManage.exe"},
      {"no machine", [](AutostartTarget& t) { t.vmName.clear(); }, "vm name is required"},
      {"account by name", [](AutostartTarget& t) { t.account = "PC\\alice"; },
       "account is not a security identifier: PC\\alice"},
      {"variable in the name", [](AutostartTarget& t) { t.vmName = "%COMSPEC%"; },
       "control character or '%' in the vm name, the tool path or the VirtualBox folder"},
      {"newline in the tool", [](AutostartTarget& t) { t.vboxManagePath = "C:\\a\nb.exe"; },
       "control character or '%' in the vm name, the tool path or the VirtualBox folder"},
      {"variable in the VirtualBox folder",
       [](AutostartTarget& t) { t.vboxUserHome = "C:\\%USERPROFILE%\\vbox"; },
       "control character or '%' in the vm name, the tool path or the VirtualBox folder"},
      {"a quote would end the interpreter's quotes",
       [](AutostartTarget& t) {
         t.vboxUserHome = "D:\\vbox";
         t.vmName = "a\" & calc & \"";
       },
       "'\"' in the vm name, the tool path or the VirtualBox folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AutostartTarget t = windowsTarget();
    c.change(t);
    auto xml = scheduledTaskXml(t);
    ASSERT_FALSE(xml);
    EXPECT_EQ(xml.error().message(), c.want);
  }
}

TEST(ScheduledTask, CommandLinesAndWhereTheTaskLives) {
  const AutostartTarget t = windowsTarget();
  EXPECT_EQ(scheduledTaskName("zrvm1"), "Pelira-zrvm1");
  EXPECT_EQ(
      schtasksCreateArgs(t),
      (std::vector<std::string>{"/Create", "/XML", R"(C:\ProgramData\PeliraCloud\Pelira-zrvm1.xml)",
                                "/TN", "Pelira-zrvm1", "/F"}));
  EXPECT_EQ(schtasksDeleteArgs(t),
            (std::vector<std::string>{"/Delete", "/TN", "Pelira-zrvm1", "/F"}));
  EXPECT_EQ(schtasksQueryArgs(t), (std::vector<std::string>{"/Query", "/TN", "Pelira-zrvm1"}));
  EXPECT_EQ(scheduledTaskFile(t, R"(C:\Windows)"), R"(C:\Windows\System32\Tasks\Pelira-zrvm1)");
  AutostartTarget rooted = t;
  rooted.root = R"(C:\demo\host-root)";
  EXPECT_EQ(scheduledTaskFile(rooted, R"(C:\Windows)"),
            R"(C:\demo\host-root\Windows\System32\Tasks\Pelira-zrvm1)");
}

}  // namespace
}  // namespace pelira
