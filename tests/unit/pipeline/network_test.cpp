/*
 * Drives ConfigureVmNetwork through a VmStepHost, whose runner is scripted with expected tool
 * calls, whose adapters return preset lists and whose clock records pauses. A normal run asks
 * showvminfo for the state, picks an adapter, then issues a modifyvm call that bridges a wired
 * card or puts a wireless one on NAT. Tests script the calls in that order before calling run(),
 * then check the result, the log lines and any calls left over. A locked machine is retried and in
 * the end forgiven, while another modifyvm failure ends the step.
 */
#include "pipeline/steps/5_network.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "support/vm_step_fakes.hpp"

namespace pelira {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::VmStepHost;

using Args = std::vector<std::string>;

const std::string kTool = "/opt/vbox/VBoxManage";
const std::string kLocked =
    "VBoxManage: error: The machine 'zrvm1' is already locked for a session (or being "
    "unlocked)\nVBoxManage: error: Details: code VBOX_E_INVALID_OBJECT_STATE (0x80bb0007), "
    "component MachineWrap, interface IMachine, callee nsISupports\n";

const Args kShowVmInfo = {"showvminfo", "zrvm1", "--machinereadable"};
// Option and adapter name form one argument joined by "=", so the blanks in the name need no
// quoting.
const Args kBridged = {"modifyvm", "zrvm1", "--nic1", "bridged",
                       "--bridgeadapter1=Realtek PCIe GbE Family Controller"};

std::string withState(const std::string& state) {
  return "name=\"zrvm1\"\nCfgFile=\"/data/zrvm1/zrvm1.vbox\"\nVMState=\"" + state + "\"\n";
}

class NetworkStepTest : public ::testing::Test {
 protected:
  NetworkStepTest() { options = {log.logger, "zrvm1", kTool}; }

  // Builds a new context on each call but keeps the host, so a test may call run() twice and the
  // script, clock and log carry on.
  Result<NetworkResult> run() {
    auto ctx = host.context();
    return ConfigureVmNetwork(options, ctx);
  }
  void expectPoweredOff() { host.runner.expect(kShowVmInfo, 0, withState("poweroff")); }

  testing::CapturedLog log;
  VmStepHost host;
  VmNetworkOptions options;
};

TEST_F(NetworkStepTest, WiredAdapterIsBridgedWithTheNameAsOneArgument) {
  host.adapters.lists = AdapterLists{{"Realtek PCIe GbE Family Controller"}, {}};
  expectPoweredOff();
  host.runner.expect(kBridged);

  auto result = run();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->SelectedNIC, "Realtek PCIe GbE Family Controller");
  EXPECT_EQ(result->Mode, "bridged");
  EXPECT_FALSE(result->IsWireless);
  EXPECT_EQ(host.runner.pending(), 0u);
  EXPECT_THAT(host.clock.sleeps(), IsEmpty());
  EXPECT_THAT(log.messages(),
              ElementsAre("[step:network] network step started",
                          "[step:network] auto-detected nic: Realtek PCIe GbE Family Controller",
                          "[step:network] wired nic detected, configuring bridged mode"));
}

TEST_F(NetworkStepTest, WirelessAdapterGetsNat) {
  host.adapters.lists = AdapterLists{{}, {"Intel(R) Wi-Fi 6E AX211 160MHz"}};
  expectPoweredOff();
  host.runner.expect(Args{"modifyvm", "zrvm1", "--nic1", "nat"});

  auto result = run();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->SelectedNIC, "Intel(R) Wi-Fi 6E AX211 160MHz");
  EXPECT_EQ(result->Mode, "nat");
  EXPECT_TRUE(result->IsWireless);
  EXPECT_THAT(log.messages(), Contains("[step:network] wireless nic detected, configuring NAT"));
}

TEST_F(NetworkStepTest, HostKnowledgeMakesAnAdapterWireless) {
  // Linux names say nothing; the host knows the adapter is a radio.
  host.adapters.lists = AdapterLists{{}, {"wlp3s0"}};
  host.adapters.wirelessByHost = [](const std::string& name) { return name == "wlp3s0"; };
  expectPoweredOff();
  host.runner.expect(Args{"modifyvm", "zrvm1", "--nic1", "nat"});
  auto result = run();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->Mode, "nat");
}

TEST_F(NetworkStepTest, FallbackNameWithBlanksStaysOneArgument) {
  // A failed list query is not fatal: the fallback name is taken instead and, with nothing marking
  // it as wireless, it is bridged.
  host.adapters.lists = std::unexpected(Error("wmi: access denied"));
  host.adapters.fallback = std::string("Ethernet 2");
  expectPoweredOff();
  host.runner.expect(Args{"modifyvm", "zrvm1", "--nic1", "bridged", "--bridgeadapter1=Ethernet 2"});
  auto result = run();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->SelectedNIC, "Ethernet 2");
}

TEST_F(NetworkStepTest, RunningMachineIsLeftAsItIs) {
  host.runner.expect(kShowVmInfo, 0, withState("running"));
  auto result = run();
  ASSERT_TRUE(result);
  // Success with an empty name and mode "unknown" means nothing was changed; the zero query count
  // below shows that the step returns before adapter detection.
  EXPECT_EQ(result->SelectedNIC, "");
  EXPECT_EQ(result->Mode, "unknown");
  EXPECT_FALSE(result->IsWireless);
  EXPECT_EQ(host.adapters.queries, 0);
  EXPECT_THAT(log.messages(),
              Contains("[step:network] vm zrvm1 already running, skip network reconfiguration"));
}

// A paused machine is configured like a powered-off one, and a showvminfo that exits with 1 is
// logged and then passed over, so modifyvm still follows. No adapter list is set here, so the
// fake's default has to supply the Realtek card named in kBridged.
TEST_F(NetworkStepTest, PausedMachineOrFailedStateQueryIsConfigured) {
  host.runner.expect(kShowVmInfo, 0, withState("paused"));
  host.runner.expect(kBridged);
  ASSERT_TRUE(run());

  host.runner.expect(kShowVmInfo, 1, "", "VBoxManage: error: The object is not ready\n");
  host.runner.expect(kBridged);
  ASSERT_TRUE(run());
  EXPECT_EQ(host.runner.pending(), 0u);
  EXPECT_THAT(log.messages(), Contains("[step:network] failed to check vm state: showvminfo "
                                       "failed: VBoxManage: error: The object is not ready\n"));
}

TEST_F(NetworkStepTest, EveryAttemptLockedGivesUpWithoutFailing) {
  expectPoweredOff();
  // Five locked answers go with five recorded pauses, so the step also pauses after its last
  // attempt, 25 s in all, before giving up.
  for (int i = 0; i < 5; ++i) host.runner.expect(kBridged, 1, "", kLocked);

  auto result = run();
  ASSERT_TRUE(result);
  // The mode reports what was chosen, not what was applied: no modifyvm succeeded in this run.
  EXPECT_EQ(result->Mode, "bridged");
  EXPECT_EQ(host.runner.pending(), 0u);
  EXPECT_THAT(host.clock.sleeps(), ElementsAre(5s, 5s, 5s, 5s, 5s));
  auto messages = log.messages();
  EXPECT_EQ(std::count(messages.begin(), messages.end(),
                       "[step:network] VM locked, waiting before retry"),
            1);
  EXPECT_EQ(messages.back(), "[step:network] VM remained locked, skipping network reconfiguration");
  // Each attempt's error output reaches the run log.
  EXPECT_THAT(log.sink->text(), ::testing::HasSubstr("already locked for a session"));
}

TEST_F(NetworkStepTest, LockThatClearsNeedsOnePause) {
  expectPoweredOff();
  host.runner.expect(kBridged, 1, "", kLocked);
  host.runner.expect(kBridged);
  ASSERT_TRUE(run());
  EXPECT_THAT(host.clock.sleeps(), ElementsAre(5s));
  EXPECT_THAT(log.messages(), Contains("[step:network] VM locked, waiting before retry"));
}

// Each answer is judged anew: two locked ones cost two pauses, then a different error ends the
// step with no further pause. The returned error carries the exit status, not the tool's text.
TEST_F(NetworkStepTest, OtherFailureAfterLocksEndsTheStep) {
  expectPoweredOff();
  host.runner.expect(kBridged, 1, "", kLocked);
  host.runner.expect(kBridged, 1, "", kLocked);
  host.runner.expect(kBridged, 1, "", "VBoxManage: error: The machine is not mutable\n");
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "configure vm network failed: exit status 1");
  EXPECT_THAT(host.clock.sleeps(), ElementsAre(5s, 5s));
}

// No modifyvm is scripted, because the step has to end during detection; it puts its own prefix
// before the reason.
TEST_F(NetworkStepTest, NoAdapterEndsTheStep) {
  host.adapters.lists = AdapterLists{};
  expectPoweredOff();
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "detect nic failed: no suitable network adapter found");
}

TEST(NetworkOptionsTest, RequiredSettings) {
  struct Case {
    VmNetworkOptions options;
    std::string message;
  };
  testing::CapturedLog log;
  const std::vector<Case> cases = {
      {{nullptr, "zrvm1", kTool}, "logger is required"},
      {{log.logger, "", kTool}, "vm name is required"},
      {{log.logger, "zrvm1", ""}, "vbox manage path is required"},
  };
  // A new host per case starts with an empty call record, so the last check proves that settings
  // are tested before showvminfo runs.
  for (const auto& c : cases) {
    VmStepHost host;
    auto ctx = host.context();
    auto result = ConfigureVmNetwork(c.options, ctx);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.message);
    EXPECT_THAT(host.runner.calls(), IsEmpty());
  }
}

}  // namespace
}  // namespace pelira
