#include "pipeline/drivers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pipeline/steps/1_prepare.hpp"
#include "platform/network_adapters.hpp"
#include "support/captured_log.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_process_runner.hpp"
#include "support/map_environment.hpp"
#include "support/scripted_signatures.hpp"
#include "support/temp_dir.hpp"
#include "support/utf8_fs.hpp"

namespace pelira {
namespace {

namespace fs = pelira::testing::utf8fs;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

constexpr std::string_view kNotAdmin =
    "当前操作需要管理员权限，请使用“以管理员身份运行”重新启动程序";

class ScriptedSystem final : public SystemInfo {
 public:
  int logicalProcessors() override { return 2; }
  Result<std::uint64_t> availableMemoryBytes() override { return std::uint64_t{1} << 30; }
  Result<std::uint64_t> freeBytes(const std::string&) override { return std::uint64_t{1} << 40; }
  Result<std::uint64_t> totalBytes(const std::string&) override { return std::uint64_t{2} << 40; }
  Result<bool> processElevated() override { return elevated; }
  Result<bool> elevated = true;
};

class NoAdapters final : public NetworkAdapterSource {
 public:
  Result<AdapterLists> queryAdapters() override { return fail("no adapters here"); }
  Result<std::string> detectNicFallback() override { return fail("no adapters here"); }
  bool isWirelessAdapter(const std::string&) override { return false; }
};

// Stand-ins for the machine steps that record what they were given and fail on demand;
// Prepare and the uninstall's record read (ReadTrustedConfig) are the real ones, recorded
// on the way.
struct StepRecorder {
  std::vector<std::string> calls;
  std::map<std::string, std::string> failWith;

  std::optional<PrepareOptions> prepare;
  std::optional<VirtualBoxOptions> virtualBox;
  std::optional<VmImageOptions> image;
  std::optional<VmImportOptions> import;
  std::optional<VmNetworkOptions> network;
  std::optional<VmPowerOptions> start;
  std::optional<InitVmOptions> init;
  std::optional<VmPowerOptions> stop;
  std::optional<VmRemovalOptions> removal;
  std::optional<AutostartOptions> autostart;
  std::optional<AutostartOptions> autostartRemoval;
  std::string imagePath = "/images/from-the-image-step/zrvm1.ova";

  std::optional<Error> failureOf(const std::string& step) {
    calls.push_back(step);
    auto it = failWith.find(step);
    if (it == failWith.end()) return std::nullopt;
    return Error(it->second);
  }

  PipelineSteps steps() {
    PipelineSteps s;
    s.Prepare = [this](const PrepareOptions& o, StepContext& ctx) -> Result<PrepareResult> {
      prepare = o;
      if (auto e = failureOf("Prepare")) return std::unexpected(*e);
      return Prepare(o, ctx);
    };
    s.EnsureVirtualBoxInstalled = [this](const VirtualBoxOptions& o, StepContext&) -> Status {
      virtualBox = o;
      if (auto e = failureOf("EnsureVirtualBoxInstalled")) return std::unexpected(*e);
      return {};
    };
    s.EnsureVmImageReady = [this](const VmImageOptions& o, StepContext&) -> Result<VmImageResult> {
      image = o;
      if (auto e = failureOf("EnsureVmImageReady")) return std::unexpected(*e);
      return VmImageResult{imagePath};
    };
    s.EnsureVmImported = [this](const VmImportOptions& o, StepContext&) -> Status {
      import = o;
      if (auto e = failureOf("EnsureVmImported")) return std::unexpected(*e);
      return {};
    };
    s.ConfigureVmNetwork = [this](const VmNetworkOptions& o,
                                  StepContext&) -> Result<NetworkResult> {
      network = o;
      if (auto e = failureOf("ConfigureVmNetwork")) return std::unexpected(*e);
      return NetworkResult{"eth0", "bridged", false};
    };
    s.EnsureVmStarted = [this](const VmPowerOptions& o, StepContext&) -> Result<StartVmResult> {
      start = o;
      if (auto e = failureOf("EnsureVmStarted")) return std::unexpected(*e);
      return StartVmResult{};
    };
    s.InitializeVm = [this](const InitVmOptions& o, StepContext&) -> Result<InitVmResult> {
      init = o;
      if (auto e = failureOf("InitializeVm")) return std::unexpected(*e);
      return InitVmResult{"ruv0123456789abcdef0123456789a"};
    };
    s.EnsureVmAutostart = [this](const AutostartOptions& o, StepContext&) -> Status {
      autostart = o;
      if (auto e = failureOf("EnsureVmAutostart")) return std::unexpected(*e);
      return {};
    };
    s.RemoveVmAutostart = [this](const AutostartOptions& o, StepContext&) -> Status {
      autostartRemoval = o;
      if (auto e = failureOf("RemoveVmAutostart")) return std::unexpected(*e);
      return {};
    };
    s.ReadExistingConfig = [this](const std::string& appPath) -> Result<PrepareResult> {
      if (auto e = failureOf("ReadExistingConfig")) return std::unexpected(*e);
      return ReadTrustedConfig(appPath);
    };
    s.EnsureVmStopped = [this](const VmPowerOptions& o, StepContext&) -> Status {
      stop = o;
      if (auto e = failureOf("EnsureVmStopped")) return std::unexpected(*e);
      return {};
    };
    s.EnsureVmDeleted = [this](const VmRemovalOptions& o, StepContext&) -> Status {
      removal = o;
      if (auto e = failureOf("EnsureVmDeleted")) return std::unexpected(*e);
      return {};
    };
    return s;
  }
};

const std::vector<std::string> kInstallOrder = {
    "Prepare",          "EnsureVirtualBoxInstalled", "EnsureVmImageReady",
    "EnsureVmImported", "ConfigureVmNetwork",        "EnsureVmStarted",
    "InitializeVm"};
// The registration for the start at boot comes last and stops nothing when it fails.
const std::vector<std::string> kFullInstall = [] {
  auto all = kInstallOrder;
  all.push_back("EnsureVmAutostart");
  return all;
}();
const std::vector<std::string> kUninstallOrder = {"ReadExistingConfig", "RemoveVmAutostart",
                                                  "EnsureVmStopped", "EnsureVmDeleted"};

class DriversTest : public ::testing::Test {
 protected:
  DriversTest() {
    settings.VBoxManagePath = "/opt/vbox/VBoxManage";
    settings.VmPassword = "guest secret";
    settings.AutostartRoot = "/private/host-root";
  }

  std::string app() const { return tmp.file("work"); }
  std::string disk() const { return testing::inDir(tmp.file("disks"), "vmdata"); }

  Status install(bool preFormat = false) {
    PipelineHost host{context, recorder.steps()};
    return Install(log.logger, "1001", app() + "/", disk(), "120", preFormat, host, settings);
  }
  Status uninstall(std::shared_ptr<Logger> logger) {
    PipelineHost host{context, recorder.steps()};
    return Uninstall(app(), std::move(logger), host, settings);
  }
  // What an earlier install leaves in the working directory.
  void installedState() {
    PrepareOptions o{log.logger, "1001", app(), disk(), "120", "RawDisk"};
    ASSERT_TRUE(Prepare(o, context));
    writeFile(testing::inDir(app(), "initvm", "node_id"), "ruv0123456789abcdef0123456789a");
    writeFile(testing::inDir(app(), "initvm", ".init_done"), "");
  }

  TempDir tmp;
  testing::CapturedLog log;
  testing::FakeProcessRunner runner;
  testing::FakeClock clock;
  ScriptedSystem system;
  NoAdapters adapters;
  testing::ScriptedSignatures signatures;
  testing::MapEnvironment environment;
  StepContext context{runner, clock, system, adapters, signatures, environment, {}, nullptr};
  Settings settings = builtInSettings();
  StepRecorder recorder;
};

TEST_F(DriversTest, WithoutRightsNothingRunsAndNothingIsWritten) {
  struct Case {
    const char* name;
    Result<bool> elevated;
    std::string want;
  };
  const Case cases[] = {
      {"not elevated", false, std::string(kNotAdmin)},
      {"rights cannot be told", std::unexpected(Error("token query failed")),
       "检查管理员权限失败: token query failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    system.elevated = c.elevated;
    recorder.calls.clear();

    auto installed = install();
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().message(), c.want);
    EXPECT_FALSE(fs::exists(app()));

    writeFile(testing::inDir(app(), "config.json"), "{}");
    writeFile(testing::inDir(app(), "initvm", ".init_done"), "");
    auto removed = uninstall(log.logger);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().message(), c.want);
    EXPECT_TRUE(fs::exists(testing::inDir(app(), "config.json")));
    EXPECT_TRUE(fs::exists(testing::inDir(app(), "initvm", ".init_done")));

    EXPECT_THAT(recorder.calls, IsEmpty());
    EXPECT_THAT(log.leveledMessages(), IsEmpty());
    EXPECT_THAT(runner.calls(), IsEmpty());
    fs::remove_all(app());
  }
}

TEST_F(DriversTest, RightsCheckCanBeSwitchedOff) {
  system.elevated = false;
  settings.RequireAdmin = false;
  ASSERT_TRUE(install());
  EXPECT_EQ(recorder.calls, kFullInstall);
  ASSERT_TRUE(uninstall(log.logger));
}

TEST_F(DriversTest, InstallRunsTheStepsInOrderWithTheirSettings) {
  auto installed = install();
  ASSERT_TRUE(installed) << installed.error().message();
  EXPECT_EQ(recorder.calls, kFullInstall);

  const PrepareOptions& p = *recorder.prepare;
  EXPECT_EQ(p.Logger, log.logger);
  EXPECT_EQ(p.Uid, "1001");
  EXPECT_EQ(p.AppPath, app() + "/") << "the request's text goes to Prepare as typed";
  EXPECT_EQ(p.VmDiskPath, disk());
  EXPECT_EQ(p.VmDiskSizeGB, "120");

  // Everything after Prepare takes the cleaned values of its result.
  const VirtualBoxOptions& v = *recorder.virtualBox;
  EXPECT_EQ(v.Logger, log.logger);
  EXPECT_EQ(v.VBoxManagePath, "/opt/vbox/VBoxManage");
  EXPECT_EQ(v.VBoxInstallerName, "virtualbox.exe");
  EXPECT_EQ(v.VBoxUrl, settings.VBoxUrl);
  EXPECT_EQ(v.VBoxMD5, settings.VBoxMD5);
  EXPECT_EQ(v.VcRedistURL, settings.VcRedistURL);
  EXPECT_EQ(v.VBoxWorkDir, testing::inDir(app(), "vbox"));
  EXPECT_EQ(v.AdviceDir, app());
  EXPECT_EQ(v.DownloadTimeout, Seconds(0));

  const VmImageOptions& i = *recorder.image;
  EXPECT_EQ(i.ImageWorkDir, testing::inDir(app(), "vmimage"));
  EXPECT_EQ(i.ImageBaseURL, settings.ImageBaseURL);
  EXPECT_EQ(i.ManifestName, "zrvm1.ova.md5");
  EXPECT_EQ(i.ImageName, "zrvm1.ova");
  EXPECT_EQ(i.DownloadTimeout, Seconds(0));

  const VmImportOptions& m = *recorder.import;
  EXPECT_EQ(m.VmImagePath, recorder.imagePath);
  EXPECT_EQ(m.VmName, "zrvm1");
  EXPECT_EQ(m.VBoxManagePath, "/opt/vbox/VBoxManage");
  EXPECT_EQ(m.DataDir, disk());
  EXPECT_EQ(m.DataDiskSizeGB, 120);

  EXPECT_EQ(recorder.network->VmName, "zrvm1");
  EXPECT_EQ(recorder.network->VBoxManagePath, "/opt/vbox/VBoxManage");

  const VmPowerOptions& s = *recorder.start;
  EXPECT_EQ(s.VmName, "zrvm1");
  EXPECT_EQ(s.GuestReadyTimeout, std::chrono::seconds(600));
  EXPECT_EQ(s.VmUser, "root");
  EXPECT_EQ(s.VmPassword, "guest secret");

  const InitVmOptions& n = *recorder.init;
  EXPECT_EQ(n.InitWorkDir, testing::inDir(app(), "initvm"));
  EXPECT_EQ(n.GuestCommandTimeout, Seconds(0));
  EXPECT_EQ(n.VmName, "zrvm1");
  EXPECT_EQ(n.VmUser, "root");
  EXPECT_EQ(n.VmPassword, "guest secret");
  EXPECT_EQ(n.VBoxManagePath, "/opt/vbox/VBoxManage");

  const AutostartOptions& a = *recorder.autostart;
  EXPECT_EQ(a.Logger, log.logger);
  EXPECT_EQ(a.VmName, "zrvm1");
  EXPECT_EQ(a.VBoxManagePath, "/opt/vbox/VBoxManage");
  EXPECT_EQ(a.AutostartRoot, "/private/host-root");
  EXPECT_EQ(a.WorkDir, app());

  for (const auto& line : log.leveledMessages())
    EXPECT_THAT(line, ::testing::Not(HasSubstr("secret")));
}

TEST_F(DriversTest, PreFormatChoosesTheDiskVariant) {
  for (bool preFormat : {true, false}) {
    SCOPED_TRACE(preFormat);
    fs::remove_all(app());
    ASSERT_TRUE(install(preFormat));
    const std::string want = preFormat ? "Fixed" : "RawDisk";
    EXPECT_EQ(recorder.prepare->VmDiskVariant, want);
    EXPECT_EQ(recorder.import->VmDiskVariant, want);
  }
}

TEST_F(DriversTest, FirstErrorEndsTheInstallUnchangedAndNothingIsUndone) {
  for (std::size_t failing = 0; failing < kInstallOrder.size(); ++failing) {
    const std::string step = kInstallOrder[failing];
    SCOPED_TRACE(step);
    recorder = StepRecorder{};
    const std::string text = "list vms failed: exit status 1 (" + step + " said no)";
    recorder.failWith[step] = text;

    auto installed = install();
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().message(), text);
    const std::vector<std::string> ran(kInstallOrder.begin(),
                                       kInstallOrder.begin() + static_cast<long>(failing) + 1);
    EXPECT_EQ(recorder.calls, ran);
    // A record from an earlier run is not taken back.
    if (failing > 0) {
      EXPECT_TRUE(fs::exists(testing::inDir(app(), "config.json")));
    }
  }
}

TEST_F(DriversTest, AFailedStartAtBootDoesNotFailTheInstall) {
  recorder.failWith["EnsureVmAutostart"] = "systemctl enable pelira-zrvm1.service: exit status 1";
  auto installed = install();
  ASSERT_TRUE(installed) << installed.error().message();
  EXPECT_EQ(recorder.calls, kFullInstall);
}

TEST_F(DriversTest, UninstallRemovesMachineMarkerAndRecordButKeepsTheNodeId) {
  installedState();
  auto removed = uninstall(log.logger);
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_EQ(recorder.calls, kUninstallOrder);

  const VmPowerOptions& s = *recorder.stop;
  EXPECT_EQ(s.Logger, log.logger);
  EXPECT_EQ(s.VBoxManagePath, "/opt/vbox/VBoxManage");
  EXPECT_EQ(s.VmName, "zrvm1");
  EXPECT_EQ(s.VmPassword, "");

  const VmRemovalOptions& d = *recorder.removal;
  EXPECT_EQ(d.Logger, log.logger);
  EXPECT_EQ(d.VmName, "zrvm1");
  EXPECT_EQ(d.VBoxManagePath, "/opt/vbox/VBoxManage");
  EXPECT_EQ(d.DataDir, disk()) << "from the record";

  const AutostartOptions& a = *recorder.autostartRemoval;
  EXPECT_EQ(a.Logger, log.logger);
  EXPECT_EQ(a.VmName, "zrvm1");
  EXPECT_EQ(a.VBoxManagePath, "/opt/vbox/VBoxManage");
  EXPECT_EQ(a.WorkDir, app());

  EXPECT_FALSE(fs::exists(testing::inDir(app(), "initvm", ".init_done")));
  EXPECT_FALSE(fs::exists(testing::inDir(app(), "config.json")));
  EXPECT_EQ(readFile(testing::inDir(app(), "initvm", "node_id")), "ruv0123456789abcdef0123456789a");
  EXPECT_THAT(log.leveledMessages(),
              ::testing::IsSupersetOf({"info|[pipeline:uninstall] removed init success marker: " +
                                           testing::inDir(app(), "initvm", ".init_done"),
                                       "info|[pipeline:uninstall] removed install config: " +
                                           testing::inDir(app(), "config.json")}));
}

TEST_F(DriversTest, UninstallWithTheMarkerAlreadyGone) {
  installedState();
  fs::remove(testing::inDir(app(), "initvm", ".init_done"));
  auto removed = uninstall(log.logger);
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_FALSE(fs::exists(testing::inDir(app(), "config.json")));
  for (const auto& line : log.leveledMessages())
    EXPECT_THAT(line, ::testing::Not(HasSubstr("marker")));
}

TEST_F(DriversTest, UninstallNeedsTheRecord) {
  writeFile(testing::inDir(app(), "initvm", ".init_done"), "");
  auto removed = uninstall(log.logger);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().message(), "read existing config: open " +
                                           testing::inDir(app(), "config.json") +
                                           ": no such file or directory");
  EXPECT_EQ(recorder.calls, std::vector<std::string>{"ReadExistingConfig"});
  EXPECT_TRUE(fs::exists(testing::inDir(app(), "initvm", ".init_done")));
}

TEST_F(DriversTest, UninstallOfARecordFromAnotherFolderTouchesNothing) {
  installedState();
  // The record of an installation elsewhere, copied here: its disks are not this folder's.
  const std::string elsewhere = tmp.file("elsewhere");
  const std::string record = testing::inDir(app(), "config.json");
  std::string bytes = readFile(record);
  const std::string quotedApp = nlohmann::json(app()).dump();
  bytes.replace(bytes.find(quotedApp), quotedApp.size(), nlohmann::json(elsewhere).dump());
  writeFile(record, bytes);
  fs::permissions(record, fs::perms(0644));

  auto removed = uninstall(log.logger);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().message(), "read existing config: " + record +
                                           " names the working directory " + elsewhere +
                                           ", not the folder it lies in");
  EXPECT_EQ(recorder.calls, std::vector<std::string>{"ReadExistingConfig"});
  EXPECT_TRUE(fs::exists(testing::inDir(app(), "initvm", ".init_done")));
  EXPECT_EQ(readFile(record), bytes);
}

TEST_F(DriversTest, AFailedStartAtBootRemovalStillRemovesTheMachineAndIsReportedLast) {
  installedState();
  recorder.failWith["RemoveVmAutostart"] =
      "remove autostart failed: systemctl disable pelira-zrvm1.service: exit status 1";
  auto removed = uninstall(log.logger);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().message(),
            "remove autostart failed: systemctl disable pelira-zrvm1.service: exit status 1");
  EXPECT_EQ(recorder.calls, kUninstallOrder);
  EXPECT_FALSE(fs::exists(testing::inDir(app(), "initvm", ".init_done")));
  // Kept, so that the uninstall can be run again to retry the registration.
  EXPECT_TRUE(fs::exists(testing::inDir(app(), "config.json")));
  EXPECT_THAT(log.leveledMessages(),
              ::testing::Contains("warn|warning: remove autostart failed: systemctl disable "
                                  "pelira-zrvm1.service: exit status 1"));
}

TEST_F(DriversTest, UninstallStepErrorsAreReturnedUnchanged) {
  for (const std::string step : {"EnsureVmStopped", "EnsureVmDeleted"}) {
    SCOPED_TRACE(step);
    installedState();
    recorder = StepRecorder{};
    recorder.failWith[step] = "unregistervm failed: exit status 1 (locked)";
    auto removed = uninstall(log.logger);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().message(), "unregistervm failed: exit status 1 (locked)");
    EXPECT_EQ(recorder.calls.back(), step);
    EXPECT_TRUE(fs::exists(testing::inDir(app(), "initvm", ".init_done")));
    EXPECT_TRUE(fs::exists(testing::inDir(app(), "config.json")));
  }
}

TEST_F(DriversTest, UninstallWithoutALoggerWritesToStandardOutput) {
  installedState();
  ::testing::internal::CaptureStdout();
  auto removed = uninstall(nullptr);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_NE(recorder.stop->Logger, nullptr);
  EXPECT_EQ(recorder.stop->Logger, recorder.removal->Logger);
  EXPECT_THAT(out, HasSubstr("|info |[pipeline:uninstall] removed install config: " +
                             testing::inDir(app(), "config.json") + "\r\n"));
}

TEST(RemoveInstallFiles, EmptyPathDoesNothingAndFailuresAreWrapped) {
  EXPECT_TRUE(removeInstallMarkers("", nullptr));
  EXPECT_TRUE(removePrepareConfig("", nullptr));

  TempDir tmp;
  // A non-empty directory in a file's place cannot be removed as a file.
  writeFile(tmp.file("initvm/.init_done/inside"), "x");
  writeFile(tmp.file("config.json/inside"), "x");
  auto marker = removeInstallMarkers(tmp.str(), nullptr);
  ASSERT_FALSE(marker);
  EXPECT_THAT(marker.error().message(),
              ::testing::StartsWith("remove init success marker: remove " +
                                    testing::inDir(tmp.str(), "initvm", ".init_done") + ": "));
  auto record = removePrepareConfig(tmp.str(), nullptr);
  ASSERT_FALSE(record);
  EXPECT_THAT(record.error().message(),
              ::testing::StartsWith("remove install config: remove " +
                                    testing::inDir(tmp.str(), "config.json") + ": "));
}

}  // namespace
}  // namespace pelira
