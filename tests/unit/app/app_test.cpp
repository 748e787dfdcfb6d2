#include "app/app.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "app/binding_qr_code.hpp"
#include "app_fixture.hpp"
#include "pipeline/restart_advice.hpp"
#include "support/host_expectations.hpp"
#include "support/utf8_fs.hpp"

namespace pelira {
namespace {

namespace fs = pelira::testing::utf8fs;
using nlohmann::json;
using testing::AppFixture;
using testing::inDir;
using testing::InstallCall;
using testing::readFile;
using testing::ShellEvent;
using testing::writeFile;

constexpr const char* kLogsShownLive = "日志输出已通过界面实时显示";

// The messages of formatted log lines, without time and level.
std::vector<std::string> messagesOf(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    const auto second = line.find('|', line.find('|') + 1);
    out.push_back(second == std::string::npos ? line : line.substr(second + 1));
  }
  return out;
}

PipelineRequest requestFor(std::string appPath, std::string vmDiskPath = {}) {
  PipelineRequest request;
  request.AppPath = std::move(appPath);
  request.VmDiskPath = std::move(vmDiskPath);
  return request;
}

class AppTest : public ::testing::Test, public AppFixture {};

TEST_F(AppTest, RunPipelineFillsDefaultsCreatesDirectoriesAndLogsTheRun) {
  pipeline.onRun = [](Logger& log) -> Status {
    log.infof("[step:prepare] prepare step started");
    (void)log.write("child output\n");
    return {};
  };
  ASSERT_TRUE(app.RunPipeline({}).has_value());

  const std::string vmdata = inDir(defaultDir, "vmdata");
  EXPECT_EQ(pipeline.installs, (std::vector<InstallCall>{{"", defaultDir, vmdata, "120", false}}));
  EXPECT_TRUE(fs::is_directory(defaultDir));
  EXPECT_TRUE(fs::is_directory(vmdata));
  const auto events = shell->events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), (ShellEvent{"pipeline-log-reset", std::nullopt}));
  EXPECT_EQ(messagesOf(shell->logLines()),
            (std::vector<std::string>{"[step:prepare] prepare step started", "child output"}));
  EXPECT_EQ(clock.sleeps(), std::vector<Duration>{std::chrono::milliseconds(50)});
  const std::string file = readFile(defaultDir + "/install.log");
  EXPECT_TRUE(file.ends_with("|info |[step:prepare] prepare step started\r\nchild output\n"))
      << file;
  EXPECT_EQ(app.GetLogs(), kLogsShownLive) << "the run's close clears the writer";
}

TEST_F(AppTest, RunPipelinePassesGivenValuesUntouched) {
  const PipelineRequest request{.Uid = "42",
                                .AppPath = tmp.file("work"),
                                .VmDiskPath = tmp.file("disks"),
                                .VmDiskSizeGB = " 64",
                                .PreFormatDataDisk = true};
  ASSERT_TRUE(app.RunPipeline(request).has_value());
  EXPECT_EQ(pipeline.installs,
            (std::vector<InstallCall>{{"42", tmp.file("work"), tmp.file("disks"), " 64", true}}));
  EXPECT_TRUE(fs::is_directory(tmp.file("disks")));
  EXPECT_TRUE(fs::exists(tmp.file("work") + "/install.log"));
  EXPECT_FALSE(fs::exists(defaultDir)) << "the default directory is not touched";
  // The run's directory is now the working directory.
  EXPECT_FALSE(app.HasInstallConfig(""));
  writeFile(tmp.file("work") + "/config.json", "{}");
  EXPECT_TRUE(app.HasInstallConfig(""));
}

// Folders typed relative are made full paths before anything uses them: the check, the
// log, the record and VirtualBox all see the same path.
TEST_F(AppTest, RunPipelineMakesRelativeFoldersFull) {
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(tmp.path());
  auto ran = app.RunPipeline(requestFor("边缘 节点", "边缘 节点/数据 盘"));
  auto removed = app.RunUninstall(requestFor("边缘 节点"));
  std::filesystem::current_path(previous);

  ASSERT_TRUE(ran.has_value()) << ran.error().message();
  ASSERT_EQ(pipeline.installs.size(), 1u);
  EXPECT_EQ(pipeline.installs[0].appPath, tmp.file("边缘 节点"));
  EXPECT_EQ(pipeline.installs[0].vmDiskPath, testing::inDir(tmp.str(), "边缘 节点", "数据 盘"));
  EXPECT_TRUE(fs::exists(testing::inDir(tmp.str(), "边缘 节点", "install.log")));
  ASSERT_TRUE(removed.has_value()) << removed.error().message();
  EXPECT_EQ(pipeline.uninstalls, std::vector<std::string>{tmp.file("边缘 节点")});
}

TEST_F(AppTest, RunPipelineStopsBeforeTheLogWhenADirectoryCannotBeMade) {
  writeFile(tmp.file("file"), "x");
  struct Case {
    const char* name;
    PipelineRequest request;
    const char* prefix;
  } cases[] = {
      {"app path", requestFor(tmp.file("file") + "/app"), "create app path failed: "},
      {"disk path", requestFor(tmp.file("app"), tmp.file("file") + "/disk"),
       "create vm disk path failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = app.RunPipeline(c.request);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().message().starts_with(c.prefix)) << result.error().message();
  }
  EXPECT_TRUE(shell->events().empty()) << "no log reset";
  EXPECT_TRUE(pipeline.installs.empty());
}

TEST_F(AppTest, RunReturnsThePipelineErrorUnchangedAndClosesItsLog) {
  pipeline.onRun = [](Logger& log) -> Status {
    (void)log.write("unfinished last line");
    return fail("import vm failed: exit status 1 (VBoxManage: error: boom)");
  };
  auto result = app.RunPipeline(requestFor(tmp.file("w")));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "import vm failed: exit status 1 (VBoxManage: error: boom)");
  // The pending text goes out, and the run ends on the advice for its error.
  const auto lines = shell->logLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("unfinished last line")) << lines[0];
  EXPECT_TRUE(
      lines[0].ends_with("|error|安装失败：操作没有完成。请查看详细信息和安装日志（install."
                         "log）；问题仍然存在时，请把日志发给技术支持。"))
      << lines[0];
  EXPECT_EQ(app.GetLogs(), kLogsShownLive);
}

TEST_F(AppTest, AFailedRunEndsItsLogOnWhatToDo) {
  pipeline.result = fail(
      "delete vm failed: VBoxManage: error: Cannot unregister the machine "
      "'zrvm1' while it is locked");
  const std::string dir = tmp.file("w");
  ASSERT_FALSE(app.RunUninstall(requestFor(dir)).has_value());
  const auto lines = testing::splitCrlfLines(testing::readFile(dir + "/install.log"));
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().ends_with(
      "|error|卸载失败：虚拟机正被其他程序使用。请关闭 VirtualBox 管理器等正在使用该虚拟机的程序，"
      "稍等一分钟后重试；仍然失败请重启电脑。"))
      << lines.back();

  pipeline.result = {};
  ASSERT_TRUE(app.RunPipeline(requestFor(dir)).has_value());
  for (const auto& line : testing::readLines(dir + "/install.log")) {
    EXPECT_EQ(line.find("失败："), std::string::npos) << "a finished run has no advice: " << line;
  }
}

TEST_F(AppTest, RunLogIsClosedWhenThePipelineThrows) {
  pipeline.onRun = [](Logger&) -> Status { throw std::runtime_error("escaped"); };
  EXPECT_THROW((void)app.RunPipeline(requestFor(tmp.file("w"))), std::runtime_error);
  EXPECT_EQ(app.GetLogs(), kLogsShownLive);
}

TEST_F(AppTest, GetLogsDuringARunReturnsItsLines) {
  std::string seen;
  pipeline.onRun = [&](Logger& log) -> Status {
    (void)log.write("one\r\ntwo\r\npartial");
    seen = app.GetLogs();
    return {};
  };
  ASSERT_TRUE(app.RunUninstall(requestFor(tmp.file("w"))).has_value());
  EXPECT_EQ(seen, "one\ntwo");
}

TEST_F(AppTest, SecondRunTruncatesTheLogAndStartsWithAReset) {
  int run = 0;
  pipeline.onRun = [&](Logger& log) -> Status {
    log.infof("run {}", ++run);
    return {};
  };
  ASSERT_TRUE(app.RunPipeline(requestFor(tmp.file("w"))).has_value());
  ASSERT_TRUE(app.RunPipeline(requestFor(tmp.file("w"))).has_value());
  const std::string file = readFile(tmp.file("w") + "/install.log");
  EXPECT_EQ(file.find("run 1"), std::string::npos) << file;
  EXPECT_NE(file.find("run 2"), std::string::npos) << file;
  std::vector<std::string> names;
  for (const auto& e : shell->events()) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"pipeline-log-reset", "pipeline-log",
                                             "pipeline-log-reset", "pipeline-log"}));
}

TEST_F(AppTest, RunUninstallUsesTheDefaultDirectoryAndMakesNoDiskDirectory) {
  ASSERT_TRUE(app.RunUninstall(requestFor("", tmp.file("ignored"))).has_value());
  EXPECT_EQ(pipeline.uninstalls, std::vector<std::string>{defaultDir});
  EXPECT_TRUE(fs::exists(defaultDir + "/install.log"));
  EXPECT_FALSE(fs::exists(defaultDir + "/vmdata"));
  EXPECT_FALSE(fs::exists(tmp.file("ignored")));
}

TEST_F(AppTest, RunFailsWithTheLogErrorWhenItsDirectoryCannotBeMade) {
  writeFile(tmp.file("file"), "x");
  auto result = app.RunUninstall(requestFor(tmp.file("file") + "/w"));
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().message().starts_with("prepare log dir: "))
      << result.error().message();
  EXPECT_TRUE(pipeline.uninstalls.empty());
}

TEST_F(AppTest, GetSavedParamsReadsTheRecordOverDefaults) {
  const std::string vmdata = inDir(defaultDir, "vmdata");
  struct Case {
    const char* name;
    std::optional<std::string> record;  // none: no config.json
    PipelineRequest expected;
  } cases[] = {
      {"no record", std::nullopt, {"0", defaultDir, vmdata, "120", false}},
      {"not JSON", "{oops", {"0", defaultDir, vmdata, "120", false}},
      {"zero values",
       R"({"Uid":0,"AppPath":"","VmDiskPath":"","VmDiskSizeGB":0,"VmDiskVariant":"RawDisk"})",
       {"0", defaultDir, vmdata, "120", false}},
      {"variant in lower case",
       R"({"VmDiskVariant":"fixed"})",
       {"0", defaultDir, vmdata, "120", false}},
      {"full record",
       R"({"Uid":42,"AppPath":"/srv/p","VmDiskPath":"/data/vm","VmDiskSizeGB":64,"VmDiskVariant":"Fixed","NeedReinstall":false})",
       {"42", "/srv/p", "/data/vm", "64", true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(defaultDir);
    if (c.record) writeFile(defaultDir + "/config.json", *c.record);
    ASSERT_TRUE(app.HasInstallConfig(defaultDir) == c.record.has_value());
    EXPECT_EQ(app.GetSavedParams(), c.expected);
  }
}

TEST_F(AppTest, GetSavedParamsMovesTheWorkingDirectoryToItsAnswer) {
  writeFile(tmp.file("other") + "/config.json", json{{"AppPath", tmp.file("recorded")}}.dump());
  writeFile(tmp.file("recorded") + "/initvm/node_id", "from-record");
  writeFile(defaultDir + "/initvm/node_id", "from-default");
  runner.expect(testing::unstartable());
  runner.expect(testing::unstartable());
  adapters.lists = std::unexpected(Error("no adapters"));

  ASSERT_TRUE(app.HasInstallConfig(tmp.file("other")));
  EXPECT_EQ(app.GetSavedParams().AppPath, tmp.file("recorded"));
  EXPECT_EQ(app.GetStatus()["nodeId"], "from-record");

  ASSERT_FALSE(app.HasInstallConfig(tmp.file("empty")));
  EXPECT_EQ(app.GetSavedParams().AppPath, defaultDir) << "a failed read resets to the default";
  EXPECT_EQ(app.GetStatus()["nodeId"], "from-default");
}

TEST_F(AppTest, HasInstallConfigExaminesTheLastDirectoryWhenGivenNone) {
  writeFile(tmp.file("x") + "/config.json", "not even JSON");
  EXPECT_TRUE(app.HasInstallConfig(tmp.file("x")));
  EXPECT_TRUE(app.HasInstallConfig("")) << "x examined again";
  fs::remove(tmp.file("x") + "/config.json");
  fs::create_directory(tmp.file("x") + "/config.json");
  EXPECT_TRUE(app.HasInstallConfig("")) << "exists, readable or not";
  EXPECT_FALSE(app.HasInstallConfig(tmp.file("y")));
  EXPECT_FALSE(app.HasInstallConfig(""));
}

TEST_F(AppTest, GetStatusReportsEachCheckAfreshOnEveryCall) {
  const std::regex rfc3339(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))");

  // VirtualBox missing, no adapters, no node: all defaults and no error.
  runner.expect(testing::unstartable());
  adapters.lists = std::unexpected(Error("query failed"));
  auto status = app.GetStatus();
  EXPECT_TRUE(std::regex_match(status["lastUpdate"], rfc3339)) << status["lastUpdate"];
  status.erase("lastUpdate");
  EXPECT_EQ(status,
            (StatusMap{{"vm", "stopped"}, {"nic", "-"}, {"nodeId", ""}, {"initDone", "false"}}));

  runner.expect({"list", "runningvms"}, 0, "\"zrvm1\" {0b3c1f58-2f1e-4c55-9a0a-0d6f1e3a9c11}\n");
  adapters.lists = AdapterLists{{"enp3s0"}, {"wlan0"}};
  clock.advance(kNicDetectionLifetime);  // the adapter is kept for a while
  writeFile(defaultDir + "/initvm/node_id", " ab12\r\n");
  writeFile(defaultDir + "/initvm/.init_done", "");
  status = app.GetStatus();
  status.erase("lastUpdate");
  EXPECT_EQ(
      status,
      (StatusMap{{"vm", "running"}, {"nic", "enp3s0"}, {"nodeId", "ab12"}, {"initDone", "true"}}));
  EXPECT_EQ(runner.calls().back().program, "/opt/vbox/VBoxManage");

  // The tool answers but lists another machine; the marker is gone.
  runner.expect({"list", "runningvms"}, 0, "\"zrvm10\" {0b3c1f58-2f1e-4c55-9a0a-0d6f1e3a9c12}\n");
  fs::remove(defaultDir + "/initvm/.init_done");
  status = app.GetStatus();
  EXPECT_EQ(status["vm"], "stopped");
  EXPECT_EQ(status["initDone"], "false");
  EXPECT_EQ(runner.pending(), 0u);
}

TEST_F(AppTest, GetStatusRunsOneVBoxManageACallAndAsksForTheAdapterOncePerLifetime) {
  for (int i = 0; i < 3; ++i) runner.expect({"list", "runningvms"}, 0, "");
  adapters.lists = AdapterLists{{"enp3s0"}, {}};
  EXPECT_EQ(app.GetStatus()["nic"], "enp3s0");

  adapters.lists = AdapterLists{{"eth9"}, {}};
  clock.advance(kNicDetectionLifetime - std::chrono::milliseconds(1));
  EXPECT_EQ(app.GetStatus()["nic"], "enp3s0");
  EXPECT_EQ(adapters.queries, 1);

  clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(app.GetStatus()["nic"], "eth9");
  EXPECT_EQ(adapters.queries, 2);
  EXPECT_EQ(runner.calls().size(), 3u);
  EXPECT_EQ(runner.pending(), 0u);
}

TEST_F(AppTest, GetAutostartShowsWhyTheStartAtBootCouldNotBeSetUp) {
  // Nothing registered in the settings' host tree: no scheduler and no VBoxManage is asked.
  writeFile(defaultDir + "/autostart_error",
            "systemctl enable pelira-zrvm1.service: exit status 1\n");
  EXPECT_EQ(app.GetAutostart(), "error: systemctl enable pelira-zrvm1.service: exit status 1");

  fs::remove(defaultDir + "/autostart_error");
  EXPECT_EQ(app.GetAutostart(), "off");
  EXPECT_EQ(runner.calls().size(), 0u);
}

TEST_F(AppTest, GetRestartAdviceRepeatsWhatTheLastInstallWasAdvised) {
  EXPECT_EQ(app.GetRestartAdvice(), "");
  fs::create_directories(defaultDir);
  ASSERT_TRUE(recordRestartAdvice(defaultDir, "the VC++ redistributable asks for a restart"));
  EXPECT_EQ(app.GetRestartAdvice(), "the VC++ redistributable asks for a restart");
}

TEST_F(AppTest, GetQRCodeEncodesTheBindingLinkOfTheTrimmedNodeId) {
  EXPECT_EQ(app.GetQRCode(), "") << "no node id";
  writeFile(defaultDir + "/initvm/node_id", " \t\r\n");
  EXPECT_EQ(app.GetQRCode(), "") << "blank node id";

  writeFile(defaultDir + "/initvm/node_id", " ab12\r\n");
  // The encoder is deterministic; its pictures are read back by a real decoder where one
  // is installed (the POSIX tests).
  EXPECT_EQ(app.GetQRCode(), qrCodePngDataUrl("https://bind.example/bind?device_id=ab12").value());
}

TEST_F(AppTest, OpenLogFileCreatesAMissingLogAndOpensItWithoutWaiting) {
  runner.expect(testing::anyCall(0));
  ASSERT_TRUE(app.OpenLogFile().has_value());
  const std::string log = inDir(defaultDir, "install.log");
  EXPECT_TRUE(fs::is_regular_file(log));
  EXPECT_EQ(fs::file_size(log), 0u);
  ASSERT_EQ(runner.calls().size(), 1u);
  EXPECT_EQ(runner.calls()[0].program, testing::hostTextEditor());
  EXPECT_EQ(runner.calls()[0].args, std::vector<std::string>{log});

  writeFile(log, "kept\r\n");
  runner.expect(testing::unstartable());
  auto failed = app.OpenLogFile();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(),
            std::string("fork/exec ") + testing::hostTextEditor() + ": no such file or directory");
  EXPECT_EQ(readFile(log), "kept\r\n");
}

TEST_F(AppTest, OpenLogFileNamesTheStageThatFailed) {
  writeFile(tmp.file("file"), "x");
  ASSERT_FALSE(app.HasInstallConfig(tmp.file("file") + "/w"));
  auto noDir = app.OpenLogFile();
  ASSERT_FALSE(noDir.has_value());
  EXPECT_TRUE(noDir.error().message().starts_with("prepare log dir failed: "))
      << noDir.error().message();
  EXPECT_TRUE(runner.calls().empty());
}

TEST_F(AppTest, DialogsGoThroughTheShell) {
  EXPECT_EQ(app.SelectDirectory("选择 安装目录").value(), std::optional<std::string>("/chosen"));
  shell->chooserAnswer = std::optional<std::string>("");
  EXPECT_EQ(app.SelectDirectory("t").value(), std::optional<std::string>("")) << "cancelled";
  shell->chooserAnswer = std::nullopt;
  EXPECT_EQ(app.SelectDirectory("t").value(), std::optional<std::string>()) << "the page asks";
  shell->chooserAnswer = std::unexpected(Error("chooser broke"));
  EXPECT_EQ(app.SelectDirectory("t").error().message(), "chooser broke");
  EXPECT_EQ(shell->chooserTitles.front(), "选择 安装目录");

  EXPECT_FALSE(app.Notify("错误", "boom")) << "shown by the shell";
  shell->hasMessageBox = false;
  EXPECT_TRUE(app.Notify("提示", "done")) << "left to the page";
  EXPECT_EQ(shell->messageBoxes.size(), 2u);

  ASSERT_TRUE(app.CloseApp().has_value());
  EXPECT_EQ(shell->quits, 1);
}

TEST(AppWithoutContextTest, DialogsAndQuitNeedTheContext) {
  testing::TempDir tmp;
  testing::FakePipelineRunner pipeline;
  testing::FakeProcessRunner runner;
  testing::FakeAdapters adapters;
  testing::FakeClock clock;
  App app(AppHost{pipeline, runner, adapters, clock, testing::testSettings(tmp.str())});
  EXPECT_EQ(app.SelectDirectory("t").error().message(), "context not ready");
  EXPECT_FALSE(app.Notify("t", "m"));
  EXPECT_EQ(app.CloseApp().error().message(), "close requested without context");
  // Runs still work: lines are kept and written, no events, no pause.
  ASSERT_TRUE(app.RunUninstall({}).has_value());
  EXPECT_TRUE(clock.sleeps().empty());
}

}  // namespace
}  // namespace pelira
