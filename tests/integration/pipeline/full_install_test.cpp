// Install and uninstall end to end: the drivers with every real step, real child
// processes against vbox-sim, and the image served by a loopback HTTP server.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "pipeline/drivers.hpp"
#include "platform/host.hpp"
#include "platform/signature_verifier.hpp"
#include "support/captured_log.hpp"
#include "support/loopback_server.hpp"
#include "support/split_image.hpp"
#include "support/temp_dir.hpp"
#include "support/vbox_sim_cli.hpp"
#include "support/vbox_sim_clock.hpp"

namespace pelira {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::kSim;
using ::testing::Not;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

constexpr const char* kImageDir = "/iso/zrvm1-v1.1.1-25122611";
constexpr const char* kNic = "eth-node0";

// This host's adapters mean nothing to the simulated machine: one wired card is named.
class OneWiredAdapter final : public NetworkAdapterSource {
 public:
  Result<AdapterLists> queryAdapters() override { return AdapterLists{{kNic}, {}}; }
  Result<std::string> detectNicFallback() override { return std::string(kNic); }
  bool isWirelessAdapter(const std::string&) override { return false; }
};

class FullInstallTest : public ::testing::Test {
 protected:
  FullInstallTest() {
    setenv("VBOXSIM_HOME", simHome().c_str(), 1);
    sim({"config", "set", "bootDelayMs", "0"});
    sim({"config", "set", "acpiShutdownDelayMs", "0"});
    sim({"config", "set", "hostInterfaces", kNic});
    publishImage(3);
    settings.VBoxManagePath = kSim;
    settings.ImageBaseURL = server.url(kImageDir);
    // The test touches only its own directories; whether it runs as root is beside the point.
    settings.RequireAdmin = false;
    settings.AutostartRoot = root.file("host-root");
  }
  ~FullInstallTest() override { unsetenv("VBOXSIM_HOME"); }

  std::string app() const { return root.file("app"); }
  std::string disks() const { return root.file("disks") + "/vmdata"; }
  std::string simHome() const { return root.file("sim"); }

  // The OVA split into parts zrvm1.ova.1..count, with a manifest naming whole and parts.
  void publishImage(int count) {
    const std::string image = readFile(testing::kTestOva);
    ASSERT_FALSE(image.empty()) << "build the vbox_sim_test_ova target first";
    testing::writeSplitImage(root.file("iso"), image, "zrvm1.ova", count);
    server.serveDirectory(kImageDir, root.file("iso"));
  }

  // Runs the simulator's own command line; its standard output.
  std::string sim(const std::vector<std::string>& args) {
    return testing::simOutput(*runner, args);
  }

  // Subcommands of the VBoxManage calls so far, one per call.
  std::vector<std::string> calls() {
    std::vector<std::string> out;
    for (const auto& args : testing::readSimCalls(simHome())) {
      if (!args.empty()) out.push_back(args[0]);
    }
    return out;
  }

  Status install() {
    PipelineHost host{context};
    return Install(runLog.logger, "1001", app(), disks(), "20", false, host, settings);
  }
  Status uninstall() {
    PipelineHost host{context};
    return Uninstall(app(), runLog.logger, host, settings);
  }

  // A guest file as the sandbox keeps it (guest /etc/x lands in <upper>/etc/x).
  std::string guestFile(const std::string& guestPath) {
    return testing::readGuestFile(simHome(), guestPath).value_or("");
  }

  std::string log() const { return runLog.text(); }

  TempDir root;
  testing::LoopbackServer server;
  std::unique_ptr<ProcessRunner> runner = makeHostProcessRunner();
  std::unique_ptr<SystemInfo> system = makeHostSystemInfo();
  std::unique_ptr<SignatureVerifier> signatures = makeHostSignatureVerifier();
  std::unique_ptr<EnvironmentVariables> environment = makeHostEnvironmentVariables();
  // The steps' pauses move the stand-in's clock, so none is waited out.
  testing::VBoxSimClock clock{*runner, kSim};
  OneWiredAdapter adapters;
  testing::CapturedLog runLog;
  StepContext context{*runner, clock, *system, adapters, *signatures, *environment, {}, nullptr};
  Settings settings = builtInSettings();
};

TEST_F(FullInstallTest, InstallAgainUninstallAndReinstall) {
  auto installed = install();
  if (!installed && installed.error().message().find("cannot run guest commands on this host") !=
                        std::string::npos) {
    GTEST_SKIP() << "guest sandbox unavailable here: " << installed.error().message();
  }
  ASSERT_TRUE(installed) << installed.error().message() << "\n" << log();

  // Every step reported, in the install's order.
  std::vector<std::size_t> at;
  for (const char* key :
       {"prepare", "virtualbox", "vmimage", "vmimport", "network", "startvm", "initvm"}) {
    at.push_back(log().find(fmt::format("[step:{}]", key)));
    EXPECT_NE(at.back(), std::string::npos) << key;
  }
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
  EXPECT_THAT(log(), Not(HasSubstr(settings.VmPassword)));

  const std::string nodeId = readFile(app() + "/initvm/node_id");
  EXPECT_TRUE(std::regex_match(nodeId, std::regex("ruv[0-9a-f]{29}"))) << nodeId;
  EXPECT_TRUE(fs::exists(app() + "/initvm/.init_done"));
  EXPECT_EQ(readFile(app() + "/config.json"),
            fmt::format(R"({{"Uid":1001,"AppPath":"{}","VmDiskPath":"{}","VmDiskSizeGB":20,)"
                        R"("VmDiskVariant":"RawDisk","NeedReinstall":false}})",
                        app(), disks()));
  EXPECT_THAT(sim({"list", "runningvms"}), HasSubstr("\"zrvm1\""));
  EXPECT_THAT(guestFile("/etc/.zorvane-id"), HasSubstr(nodeId));
  EXPECT_TRUE(fs::exists(app() + "/vmimage/zrvm1.ova"));

  // Again: everything is found in place; only the manifest is fetched to re-verify.
  const std::size_t callsBefore = calls().size();
  const std::size_t requestsBefore = server.requests().size();
  auto again = install();
  ASSERT_TRUE(again) << again.error().message() << "\n" << log();
  const std::vector<std::string> all = calls();
  const std::vector<std::string> second(all.begin() + static_cast<long>(callsBefore), all.end());
  for (const char* changing : {"import", "createmedium", "storageattach", "startvm", "modifyvm"}) {
    EXPECT_THAT(second, Not(::testing::Contains(changing)));
  }
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), requestsBefore + 1);
  EXPECT_EQ(requests.back().path, std::string(kImageDir) + "/zrvm1.ova.md5");
  EXPECT_EQ(readFile(app() + "/initvm/node_id"), nodeId);

  // The start at boot is registered once, in the test's own host tree.
  const std::string unit = root.file("host-root") + "/etc/systemd/system/pelira-zrvm1.service";
  EXPECT_TRUE(fs::exists(unit)) << log();
  EXPECT_FALSE(fs::exists(app() + "/autostart_error")) << readFile(app() + "/autostart_error");

  // Uninstall: machine, marker and record go; the node identifier stays.
  auto removed = uninstall();
  ASSERT_TRUE(removed) << removed.error().message() << "\n" << log();
  EXPECT_FALSE(fs::exists(unit));
  EXPECT_THAT(sim({"list", "vms"}), Not(HasSubstr("\"zrvm1\"")));
  EXPECT_FALSE(fs::exists(app() + "/initvm/.init_done"));
  EXPECT_FALSE(fs::exists(app() + "/config.json"));
  EXPECT_EQ(readFile(app() + "/initvm/node_id"), nodeId);
  EXPECT_FALSE(fs::exists(disks() + "/zrvm1"));

  // A reinstall with other values is allowed now and keeps the node's identity.
  PipelineHost host{context};
  auto reinstalled = Install(runLog.logger, "2002", app(), disks(), "30", true, host, settings);
  ASSERT_TRUE(reinstalled) << reinstalled.error().message() << "\n" << log();
  EXPECT_EQ(readFile(app() + "/initvm/node_id"), nodeId);
  EXPECT_THAT(sim({"list", "runningvms"}), HasSubstr("\"zrvm1\""));
}

TEST_F(FullInstallTest, InstallOverAnInstallationWithOtherValuesIsRefused) {
  PipelineHost host{context};
  writeFile(app() + "/config.json",
            fmt::format(R"({{"Uid":7,"AppPath":"{}","VmDiskPath":"{}","VmDiskSizeGB":20}})", app(),
                        disks()));
  auto installed = Install(runLog.logger, "1001", app(), disks(), "20", false, host, settings);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message(),
            "existing installation configuration differs; please uninstall before reinstalling");
  EXPECT_TRUE(calls().empty()) << "no VBoxManage call after a refused Prepare";
}

TEST_F(FullInstallTest, FailingNetworkStepLeavesTheMachineImportedButNotStarted) {
  sim({"fault", "add", "--command", "modifyvm", "--kind", "fail", "--count", "1", "--message",
       "VBoxManage: error: nic setup refused"});
  auto installed = install();
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message(), "configure vm network failed: exit status 1");
  EXPECT_THAT(sim({"list", "vms"}), HasSubstr("\"zrvm1\""));
  EXPECT_THAT(sim({"list", "runningvms"}), Not(HasSubstr("\"zrvm1\"")));
  EXPECT_TRUE(fs::exists(app() + "/config.json"));
  EXPECT_THAT(calls(), Not(::testing::Contains("startvm")));
}

}  // namespace
}  // namespace pelira
