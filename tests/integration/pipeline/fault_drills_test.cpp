// Fault drills: the whole install and uninstall against vbox-sim and a loopback image
// server with faults injected (session locks, a slow guest, a refused login, a paused or
// starting machine, the installer killed in the middle of each step), each followed by
// what a user does next: run it again. Every drill ends installed, or with the error the
// failing step names, and keeps the user's request and the node's identity. The steps
// sleep on a clock that moves the simulator's clock along, so no pause is waited out.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "pipeline/drivers.hpp"
#include "support/child_program.hpp"
#include "support/loopback_server.hpp"
#include "support/sim_harness.hpp"
#include "support/split_image.hpp"
#include "support/vbox_sim_clock.hpp"

namespace pelira {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Args;
using ::testing::Contains;
using ::testing::HasSubstr;
using testing::kHostNic;
using testing::kSim;
using testing::kTestOva;
using ::testing::Not;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

constexpr const char* kImageDir = "/iso/zrvm1-v1.1.1-25122611";
constexpr int kImageParts = 3;
const std::string kSandboxMissing = "cannot run guest commands on this host";

// The user's request, as the page sends it.
const std::string kUid = "1001";
const std::string kDiskSizeGB = "20";
constexpr bool kPreFormat = false;

std::vector<Duration> pauses(int count, Duration each) {
  return std::vector<Duration>(static_cast<std::size_t>(count), each);
}

class FaultDrillTest : public testing::SimHarness {
 protected:
  void SetUp() override {
    SimHarness::SetUp();
    config("bootDelayMs", "0");
    config("acpiShutdownDelayMs", "0");
    publishImage();
    settings.VBoxManagePath = kSim;
    settings.ImageBaseURL = server.url(kImageDir);
    // The drills touch only their own directories; whether they run as root is beside
    // the point.
    settings.RequireAdmin = false;
    settings.AutostartRoot = work.file("host-root");
  }

  std::string app() const { return work.file("app"); }
  std::string disks() const { return work.file("disks") + "/vmdata"; }
  std::string partUrlPath(int i) const { return fmt::format("{}/zrvm1.ova.{}", kImageDir, i); }
  void config(const std::string& key, const std::string& value) {
    sim({"config", "set", key, value});
  }

  // The test appliance split into parts, with a manifest naming the whole and the parts.
  void publishImage() {
    const std::string image = readFile(kTestOva);
    ASSERT_FALSE(image.empty()) << "build the vbox_sim_test_ova target first";
    testing::writeSplitImage(work.file("iso"), image, "zrvm1.ova", kImageParts);
    server.serveDirectory(kImageDir, work.file("iso"));
  }

  StepContext stepContext() {
    return StepContext{*runner,    simClock,    *system, *adapters,
                       signatures, environment, {},      processLog.logger.get()};
  }
  Status install() {
    StepContext ctx = stepContext();
    PipelineHost host{ctx};
    return Install(log.logger, kUid, app(), disks(), kDiskSizeGB, kPreFormat, host, settings);
  }
  Status uninstall() {
    StepContext ctx = stepContext();
    PipelineHost host{ctx};
    return Uninstall(app(), log.logger, host, settings);
  }

  // The installation record the request gives.
  std::string requestRecord() const {
    return fmt::format(R"({{"Uid":{},"AppPath":"{}","VmDiskPath":"{}","VmDiskSizeGB":{},)"
                       R"("VmDiskVariant":"RawDisk","NeedReinstall":false}})",
                       kUid, app(), disks(), kDiskSizeGB);
  }
  std::string nodeId() const { return readFile(app() + "/initvm/node_id"); }

  // A guest file as the sandbox keeps it (guest /etc/x lands in <upper>/etc/x); nullopt
  // when the guest has no such file.
  std::optional<std::string> guestFile(const std::string& guestPath) const {
    return testing::readGuestFile(simHome.path(), guestPath);
  }

  // The end every drill must reach: the request kept, the machine imported with its data
  // disk, bridged, running and initialised, and the node's identity on both sides.
  void expectInstalled(const std::string& expectedNodeId = {}) {
    EXPECT_EQ(readFile(app() + "/config.json"), requestRecord());
    const std::string id = nodeId();
    EXPECT_TRUE(std::regex_match(id, std::regex("ruv[0-9a-f]{29}"))) << id;
    if (!expectedNodeId.empty()) {
      EXPECT_EQ(id, expectedNodeId);
    }
    EXPECT_EQ(readFile(app() + "/initvm/.init_done"), id);
    EXPECT_THAT(sim({"list", "runningvms"}), HasSubstr("\"zrvm1\""));
    EXPECT_THAT(showValue("\"SATA-1-0\""), HasSubstr("zrvm1-disk002.vdi"));
    EXPECT_EQ(showValue("nic1"), "bridged");
    EXPECT_EQ(showValue("bridgeadapter1"), kHostNic);
    EXPECT_TRUE(guestFile("/etc/.win-vm-init-done").has_value());
    EXPECT_THAT(guestFile("/etc/.zorvane-id").value_or(""), HasSubstr(id));
  }

  // Whether a failed run only shows that this host cannot run guest commands.
  static bool sandboxMissing(const Status& status) {
    return !status && status.error().message().find(kSandboxMissing) != std::string::npos;
  }

  std::string logText() const { return log.text(); }
  std::vector<std::string> messages() const { return log.messages(); }

  TempDir work;
  testing::LoopbackServer server;
  testing::VBoxSimClock simClock{*runner, kSim};
  testing::CapturedLog log;
  Settings settings = builtInSettings();
};

#define SKIP_WITHOUT_GUEST_SANDBOX(status)                                            \
  if (sandboxMissing(status)) {                                                       \
    GTEST_SKIP() << "guest sandbox unavailable here: " << (status).error().message(); \
  }

// ---- session locks ----

TEST_F(FaultDrillTest, NetworkCardLockedTwiceIsWaitedOut) {
  injectFault({"--command", "modifyvm", "--kind", "lock", "--count", "2"});
  auto installed = install();
  SKIP_WITHOUT_GUEST_SANDBOX(installed);
  ASSERT_TRUE(installed) << installed.error().message() << "\n" << logText();
  expectInstalled();
  EXPECT_THAT(messages(), Contains("[step:network] VM locked, waiting before retry"));
  EXPECT_EQ(simClock.sleeps(), pauses(2, 5s));
}

TEST_F(FaultDrillTest, NetworkCardLockedThroughEveryAttemptIsLeftAsImported) {
  // The install goes on without the card: a locked machine is no reason to fail it.
  injectFault({"--command", "modifyvm", "--kind", "lock", "--count", "5"});
  auto installed = install();
  SKIP_WITHOUT_GUEST_SANDBOX(installed);
  ASSERT_TRUE(installed) << installed.error().message() << "\n" << logText();
  EXPECT_THAT(messages(),
              Contains("[step:network] VM remained locked, skipping network reconfiguration"));
  EXPECT_EQ(simClock.sleeps(), pauses(5, 5s));
  EXPECT_EQ(showValue("nic1"), "nat");
  EXPECT_EQ(readFile(app() + "/config.json"), requestRecord());
  EXPECT_TRUE(fs::exists(app() + "/initvm/.init_done"));
}

TEST_F(FaultDrillTest, UnregistrationLockedKeepsEverythingUntilAnUninstallGetsThrough) {
  auto installed = install();
  SKIP_WITHOUT_GUEST_SANDBOX(installed);
  ASSERT_TRUE(installed) << installed.error().message() << "\n" << logText();
  const std::string id = nodeId();

  // Locked on all three attempts: the uninstall fails and nothing is removed.
  injectFault({"--command", "unregistervm", "--kind", "lock", "--count", "3"});
  auto removed = uninstall();
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().message(), "delete vm failed: exit status 1");
  EXPECT_THAT(sim({"list", "vms"}), HasSubstr("\"zrvm1\""));
  EXPECT_EQ(readFile(app() + "/config.json"), requestRecord());
  EXPECT_TRUE(fs::exists(app() + "/initvm/.init_done"));
  EXPECT_EQ(nodeId(), id);

  // Locked twice: the third attempt gets through.
  injectFault({"--command", "unregistervm", "--kind", "lock", "--count", "2"});
  const std::size_t sleepsBefore = simClock.sleeps().size();
  removed = uninstall();
  ASSERT_TRUE(removed) << removed.error().message() << "\n" << logText();
  EXPECT_THAT(messages(), Contains("[step:vmimport] vm delete locked, retrying (3/3)"));
  const auto sleeps = simClock.sleeps();
  EXPECT_EQ(std::vector<Duration>(sleeps.begin() + static_cast<long>(sleepsBefore), sleeps.end()),
            pauses(2, 5s));
  EXPECT_THAT(sim({"list", "vms"}), Not(HasSubstr("\"zrvm1\"")));
  EXPECT_FALSE(fs::exists(app() + "/config.json"));
  EXPECT_FALSE(fs::exists(disks() + "/zrvm1"));

  // The node keeps its identity through a reinstall.
  auto reinstalled = install();
  ASSERT_TRUE(reinstalled) << reinstalled.error().message() << "\n" << logText();
  expectInstalled(id);
}

TEST_F(FaultDrillTest, RecordOthersCouldHaveWrittenIsNotActedOn) {
  auto installed = install();
  SKIP_WITHOUT_GUEST_SANDBOX(installed);
  ASSERT_TRUE(installed) << installed.error().message() << "\n" << logText();
  const std::string record = app() + "/config.json";
  fs::permissions(record, fs::perms(0666));
  const std::size_t mark = calls().size();

  auto removed = uninstall();
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().message(),
            "read existing config: " + record + " can be written by group or others (mode 0666)");
  EXPECT_THAT(callsSince(mark), ::testing::IsEmpty()) << "VirtualBox was not asked anything";
  EXPECT_TRUE(fs::exists(app() + "/initvm/.init_done"));

  fs::permissions(record, fs::perms(0644));
  removed = uninstall();
  ASSERT_TRUE(removed) << removed.error().message() << "\n" << logText();
  EXPECT_THAT(sim({"list", "vms"}), Not(HasSubstr("\"zrvm1\"")));
}

// ---- machines the power button cannot stop ----

TEST_F(FaultDrillTest, PausedMachineIsPoweredOffByTheRemovalStep) {
  auto installed = install();
  SKIP_WITHOUT_GUEST_SANDBOX(installed);
  ASSERT_TRUE(installed) << installed.error().message() << "\n" << logText();
  const std::string id = nodeId();
  sim({"fault", "set-state", "zrvm1", "paused"});
  const std::size_t mark = calls().size();
  const std::size_t sleepsBefore = simClock.sleeps().size();

  auto removed = uninstall();
  ASSERT_TRUE(removed) << removed.error().message() << "\n" << logText();
  EXPECT_THAT(messages(), Contains("[step:startvm] warning: power button refused in state "
                                   "paused, leaving the power-off to the removal step"));
  EXPECT_THAT(messages(), Contains("[step:vmimport] vm zrvm1 graceful stop timeout: vm still "
                                   "running after 2m0s, force poweroff"));
  EXPECT_THAT(callsSince(mark), Contains(Args{"controlvm", "zrvm1", "acpipowerbutton"}));
  EXPECT_THAT(callsSince(mark), Contains(Args{"controlvm", "zrvm1", "poweroff"}));
  // The first wait runs out its two minutes in 5 s polls; the power-off takes at once.
  const auto sleeps = simClock.sleeps();
  EXPECT_EQ(std::vector<Duration>(sleeps.begin() + static_cast<long>(sleepsBefore), sleeps.end()),
            pauses(24, 5s));
  EXPECT_THAT(sim({"list", "vms"}), Not(HasSubstr("\"zrvm1\"")));
  EXPECT_FALSE(fs::exists(app() + "/config.json"));
  EXPECT_FALSE(fs::exists(app() + "/initvm/.init_done"));
  EXPECT_EQ(nodeId(), id);
}

TEST_F(FaultDrillTest, MachineStuckStartingFailsTheRemovalUntilItRuns) {
  auto installed = install();
  SKIP_WITHOUT_GUEST_SANDBOX(installed);
  ASSERT_TRUE(installed) << installed.error().message() << "\n" << logText();
  const std::string id = nodeId();
  sim({"fault", "set-state", "zrvm1", "starting"});

  // Neither the button nor the power-off is taken while it starts.
  auto removed = uninstall();
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().message(), "vm failed to stop: vm still running after 2m0s");
  EXPECT_THAT(messages(), Contains("[step:startvm] warning: power button refused in state "
                                   "starting, leaving the power-off to the removal step"));
  EXPECT_EQ(readFile(app() + "/config.json"), requestRecord());
  EXPECT_TRUE(fs::exists(app() + "/initvm/.init_done"));

  // Once it has started, the next uninstall stops and removes it.
  sim({"fault", "set-state", "zrvm1", "running"});
  removed = uninstall();
  ASSERT_TRUE(removed) << removed.error().message() << "\n" << logText();
  EXPECT_THAT(sim({"list", "vms"}), Not(HasSubstr("\"zrvm1\"")));
  EXPECT_FALSE(fs::exists(app() + "/config.json"));
  EXPECT_EQ(nodeId(), id);
}

// ---- a slow guest ----

TEST_F(FaultDrillTest, GuestSlowToBootIsWaitedFor) {
  config("bootDelayMs", "240000");
  auto installed = install();
  SKIP_WITHOUT_GUEST_SANDBOX(installed);
  ASSERT_TRUE(installed) << installed.error().message() << "\n" << logText();
  expectInstalled();
  EXPECT_THAT(messages(), Contains("[step:startvm] guest additions not ready, retry in 10s"));
  // Four minutes of boot in 10 s steps, give or take the attempt that spans the end.
  const auto sleeps = simClock.sleeps();
  EXPECT_GE(sleeps.size(), 23u);
  EXPECT_LE(sleeps.size(), 25u);
  EXPECT_EQ(sleeps, pauses(static_cast<int>(sleeps.size()), 10s));
}

TEST_F(FaultDrillTest, GuestBootingPastTheLimitFailsTheStartAndTheNextRunFinishes) {
  config("bootDelayMs", "720000");
  auto installed = install();
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message(), "guest additions not ready within 10m0s");
  EXPECT_EQ(readFile(app() + "/config.json"), requestRecord());
  EXPECT_FALSE(fs::exists(app() + "/initvm/node_id"));

  // The machine is left running; the next run waits for the guest in the last step.
  const std::size_t mark = calls().size();
  installed = install();
  SKIP_WITHOUT_GUEST_SANDBOX(installed);
  ASSERT_TRUE(installed) << installed.error().message() << "\n" << logText();
  EXPECT_THAT(commandsSince(mark), Not(Contains("startvm")));
  EXPECT_THAT(messages(), Contains("[step:startvm] vm zrvm1 already running"));
  EXPECT_THAT(messages(), Contains("[step:initvm] guest not ready, retry after 10s"));
  expectInstalled();
}

// ---- refused logins ----

TEST_F(FaultDrillTest, RefusedLoginsEndWithThePayloadErrorAndTheNextRunFinishes) {
  // The readiness probe is refused (the guest answered, so it counts as ready), then the
  // install command itself.
  injectFault(
      {"--command", "guestcontrol", "--kind", "authfail", "--count", "1", "--match", "-- -c true"});
  injectFault(
      {"--command", "guestcontrol", "--kind", "authfail", "--count", "1", "--match", "QREOF"});
  auto installed = install();
  SKIP_WITHOUT_GUEST_SANDBOX(installed);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message(), "apply init payload failed: exit status 1");
  EXPECT_THAT(messages(), Contains("[step:startvm] guest auth failed, treat as ready"));
  EXPECT_FALSE(fs::exists(app() + "/initvm/.init_done"));
  const std::string id = nodeId();
  EXPECT_FALSE(id.empty());

  installed = install();
  ASSERT_TRUE(installed) << installed.error().message() << "\n" << logText();
  expectInstalled(id);
}

TEST_F(FaultDrillTest, GuestRefusingTheLoginFailsTheInstallUntilThePasswordIsRight) {
  // The guest's account does not take the password the installer was given.
  config("guestPassword", "not-the-installers-password");
  auto installed = install();
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message(),
            "guest refused the login of user root on vm zrvm1: check the vm password");
  EXPECT_THAT(messages(), Contains("[step:startvm] guest auth failed, treat as ready"));
  EXPECT_THAT(messages(), Not(Contains("[step:initvm] guest auth failed, treat as init done")));
  EXPECT_FALSE(fs::exists(app() + "/initvm/.init_done"));
  EXPECT_FALSE(guestFile("/etc/.zorvane-id").has_value()) << "the guest never got its identity";
  const std::string id = nodeId();

  // With the password put right, the next run initialises the guest.
  sim({"config", "unset", "guestPassword"});
  installed = install();
  SKIP_WITHOUT_GUEST_SANDBOX(installed);
  ASSERT_TRUE(installed) << installed.error().message() << "\n" << logText();
  expectInstalled(id);

  // Once the set-up is recorded, a guest that refuses the login (its password changed
  // since) no longer stops a re-run.
  config("guestPassword", "changed-inside-the-guest");
  installed = install();
  ASSERT_TRUE(installed) << installed.error().message() << "\n" << logText();
  EXPECT_THAT(messages(), Contains("[step:initvm] guest auth failed, treat as init done"));
  EXPECT_EQ(readFile(app() + "/initvm/.init_done"), id);
}

// ---- the installer killed in the middle of a step ----

// Where the installer is killed. Exactly one way of finding the point is set.
struct KillPoint {
  const char* name;
  // The installer halts right after logging this, and is killed there.
  const char* logLine = nullptr;
  // vbox-sim holds this call (subcommand, and a text its arguments contain) until the
  // installer, with the call, is killed.
  const char* simCommand = nullptr;
  const char* simMatch = nullptr;
  // The image server kills the installer when it asks for this part.
  int imagePart = 0;
  // What the killed run leaves: the machine registered, running, the node identifier.
  bool registered = false;
  bool running = false;
  bool nodeIdWritten = false;
};

class KilledInstallerDrill : public FaultDrillTest,
                             public ::testing::WithParamInterface<KillPoint> {};

TEST_P(KilledInstallerDrill, NextRunFinishesTheInstallAndKeepsWhatTheUserChose) {
  const KillPoint& point = GetParam();
  testing::ChildProgram child;
  std::atomic<bool> partAsked{false};
  if (point.simCommand != nullptr) {
    Args fault = {"--command", point.simCommand, "--kind",  "delay",
                  "--ms",      "600000",         "--count", "1"};
    if (point.simMatch != nullptr) {
      fault.insert(fault.end(), {"--match", point.simMatch});
    }
    injectFault(fault);
  }
  if (point.imagePart > 0) {
    const std::string part = readFile(work.file(fmt::format("iso/zrvm1.ova.{}", point.imagePart)));
    server.handle(partUrlPath(point.imagePart),
                  [&, part](const httplib::Request&, httplib::Response& res) {
                    if (!partAsked.exchange(true)) {
                      child.kill();
                      res.status = 503;
                      return;
                    }
                    res.set_content(part, "application/octet-stream");
                  });
  }
  TempDir childTemp;
  // A password file left behind by the kill lands in the test's own directory.
  ASSERT_TRUE(
      child.start(INSTALL_CHILD,
                  {kSim, sysfs.str(), settings.ImageBaseURL, kUid, app(), disks(), kDiskSizeGB,
                   kPreFormat ? "1" : "0", point.logLine != nullptr ? point.logLine : ""},
                  {{"TMPDIR", childTemp.str()}}))
      << "cannot start " << INSTALL_CHILD;
  auto simCallArrived = [&] {
    for (const auto& args : testing::readSimCalls(simHome.path())) {
      if (args.empty() || args[0] != point.simCommand) continue;
      std::string joined;
      for (const auto& arg : args) joined += arg + " ";
      if (point.simMatch == nullptr || joined.find(point.simMatch) != std::string::npos) {
        return true;
      }
    }
    return false;
  };
  auto outcome = child.finish([&](const std::string& output) {
    if (point.logLine != nullptr) return output.find(point.logLine) != std::string::npos;
    if (point.simCommand != nullptr) return simCallArrived();
    return false;
  });
  ASSERT_FALSE(outcome.hung) << "the installer never reached " << point.name << ":\n"
                             << outcome.output;
  ASSERT_TRUE(outcome.killed) << "the installer ended by itself (exit " << outcome.exitCode
                              << ") before " << point.name << ":\n"
                              << outcome.output;
  if (point.imagePart > 0) {
    EXPECT_TRUE(partAsked);
  }
  if (point.simCommand != nullptr) {
    EXPECT_TRUE(simCallArrived());
  }
  // Killed where it was meant to be: the request recorded, the step half done.
  EXPECT_EQ(readFile(app() + "/config.json"), requestRecord());
  EXPECT_EQ(sim({"list", "vms"}).find("\"zrvm1\"") != std::string::npos, point.registered);
  EXPECT_EQ(sim({"list", "runningvms"}).find("\"zrvm1\"") != std::string::npos, point.running);
  EXPECT_EQ(fs::exists(app() + "/initvm/node_id"), point.nodeIdWritten);
  EXPECT_FALSE(fs::exists(app() + "/initvm/.init_done"));
  if (point.registered) {
    EXPECT_EQ(showValue("nic1"), point.running ? "bridged" : "nat");
  }
  // Anything the killed run had decided already is kept by the next one.
  const std::string idBefore = readFile(app() + "/initvm/node_id");
  sim({"fault", "clear"});

  auto installed = install();
  SKIP_WITHOUT_GUEST_SANDBOX(installed);
  ASSERT_TRUE(installed) << installed.error().message() << "\n"
                         << logText() << "\nkilled run:\n"
                         << outcome.output;
  expectInstalled(idBefore);
}

INSTANTIATE_TEST_SUITE_P(
    EachStep, KilledInstallerDrill,
    ::testing::Values(
        KillPoint{.name = "prepare", .logLine = "[step:prepare] prepare step finished"},
        KillPoint{.name = "virtualbox",
                  .logLine = "[step:virtualbox] VirtualBox already installed"},
        KillPoint{.name = "vmimage", .imagePart = 2},
        KillPoint{.name = "vmimport", .simCommand = "import"},
        // Between the import and the data disk: the machine registered without it.
        KillPoint{.name = "datadiskcreate", .simCommand = "createmedium", .registered = true},
        KillPoint{.name = "datadiskattach", .simCommand = "storageattach", .registered = true},
        KillPoint{.name = "network", .simCommand = "modifyvm", .registered = true},
        KillPoint{
            .name = "startvm", .simCommand = "guestproperty", .registered = true, .running = true},
        KillPoint{.name = "initvm",
                  .simCommand = "guestcontrol",
                  .simMatch = "QREOF",
                  .registered = true,
                  .running = true,
                  .nodeIdWritten = true}),
    [](const ::testing::TestParamInfo<KillPoint>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelira
