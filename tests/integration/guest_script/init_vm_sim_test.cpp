// The whole guest initialisation step against vbox-sim: real child processes, a started
// machine whose guest commands run in the sandbox, and the files on both sides.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "guest_sandbox.hpp"
#include "pipeline/guest_payload.hpp"
#include "pipeline/host_step_context.hpp"
#include "pipeline/steps/7_init_vm.hpp"
#include "support/captured_log.hpp"
#include "support/std_regex_matchers.hpp"
#include "support/temp_dir.hpp"
#include "support/vbox_sim_cli.hpp"
#include "support/vbox_sim_clock.hpp"

namespace pelira {
namespace {

namespace fs = std::filesystem;
using pelira::testing::MatchesStdRegex;
using ::testing::Contains;
using ::testing::HasSubstr;
using testing::kSim;
using testing::kTestOva;
using ::testing::Not;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Drives InitializeVm on a machine imported and started through the simulator, then compares the
// host work directory, the guest's files and the step log. SetUp points VBOXSIM_HOME at the
// fixture's own directory before any simulator call. startMachine() has to come before
// initialize() and guestFile(), since it creates the machine and sets the path of its upper
// directory. Repeated initialize() calls share the directories, log and clock, which is how the
// tests observe a second run.
const std::string kPassword = "KVTundrak1867";

class InitVmSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A missing simulator is a build mistake and fails the test, whereas a host that cannot run
    // the sandbox only skips it.
    ASSERT_TRUE(fs::exists(kSim)) << kSim << " is missing: build the vbox-sim target first";
    const std::string reason = vboxsim::guestSandboxUnavailableReason();
    if (!reason.empty()) GTEST_SKIP() << "guest sandbox unavailable here: " << reason;
    ::setenv("VBOXSIM_HOME", home.str().c_str(), 1);
    ::unsetenv("VBOXSIM_GUEST_PASSWORD");
    ::unsetenv("VBOXSIM_HOST_OS");
  }
  // The variable belongs to the process, so it is removed before the directory it names goes out
  // of use.
  void TearDown() override { ::unsetenv("VBOXSIM_HOME"); }

  // Runs the stand-in directly; fails the test unless it exits 0.
  std::string sim(const std::vector<std::string>& args) {
    return testing::simOutput(host.context().runner, args);
  }

  // Imports zrvm1, starts it and gives its guest the image's network file.
  void startMachine(int bootDelayMs) {
    // Set before startvm, so that the delay is in force when the machine boots.
    sim({"config", "set", "bootDelayMs", std::to_string(bootDelayMs)});
    sim({"import", kTestOva, "--vsys", "0", "--basefolder", root.file("vmdata")});
    sim({"startvm", "zrvm1", "--type", "headless"});
    const std::string listed = sim({"list", "vms"});
    const auto open = listed.find('{');
    ASSERT_NE(open, std::string::npos) << listed;
    // Takes the text between the braces. For "zrvm1" {ab-12}, quotes included, the braces are at 8
    // and 14, giving 14 - 8 - 1 = 5 characters. The first pair is the right one because this home
    // holds a single machine.
    const std::string uuid = listed.substr(open + 1, listed.find('}') - open - 1);
    upper = vboxsim::guestUpperDir((home.path() / "machines" / uuid).string());
    writeFile(guestFile("/etc/sysconfig/network-scripts/ifcfg-eth0"),
              "DEVICE='eth0'\nNAME='eth0'\nHWADDR=52:54:00:12:34:56\nONBOOT='yes'\n");
  }

  // The leading slash is dropped so that the join stays under upper instead of naming a host file.
  fs::path guestFile(std::string_view guestPath) const {
    return fs::path(upper) / fs::path(guestPath).relative_path();
  }

  // Every call gives the same work directory, so a later run finds the node id and done mark of an
  // earlier one.
  InitVmOptions options() const {
    InitVmOptions o;
    o.Logger = log.logger;
    o.InitWorkDir = root.file("initvm");
    o.VmName = "zrvm1";
    o.VmUser = "root";
    o.VmPassword = kPassword;
    o.VBoxManagePath = kSim;
    return o;
  }

  // The real host but for the clock: the step's pauses move the stand-in's clock.
  Result<InitVmResult> initialize() {
    StepContext& real = host.context();
    // Fields are filled by position, with the clock second; a new or moved field in StepContext
    // has to be matched here.
    StepContext ctx{real.runner,      clock,        real.system, real.adapters, real.signatures,
                    real.environment, real.download};
    return InitializeVm(options(), ctx);
  }

  TempDir home;
  TempDir root;
  HostStepContext host;
  // Declared after host, whose runner its initialiser uses.
  testing::VBoxSimClock clock{host.context().runner, kSim};
  testing::CapturedLog log;
  std::string upper;
};

TEST_F(InitVmSimTest, FreshGuestIsSetUpOnceAndTheIdentifierKept) {
  startMachine(0);

  auto first = initialize();

  ASSERT_TRUE(first) << first.error().message() << "\n" << log.text();
  const std::string id = first->NodeID;
  EXPECT_THAT(id, MatchesStdRegex("ruv[0-9a-f]{29}"));
  // The host files hold the bare id, while the guest's identity file ends in a newline.
  EXPECT_EQ(readFile(root.file("initvm/node_id")), id);
  EXPECT_EQ(readFile(root.file("initvm/.init_done")), id);
  EXPECT_EQ(readFile(guestFile(guestfile::kIdentity)), id + "\n");
  EXPECT_TRUE(fs::exists(guestFile(guestfile::kInitDoneMark)));
  EXPECT_TRUE(fs::exists(guestFile(std::string(guestfile::kScript) + "-done")));
  EXPECT_FALSE(fs::exists(guestFile(guestfile::kScript)));
  const std::string network = readFile(guestFile("/etc/sysconfig/network-scripts/ifcfg-enp0s3"));
  // The test does not choose this machine's address, so it checks only the form: five pairs with
  // colons and a sixth.
  EXPECT_THAT(network, MatchesStdRegex("DEVICE='enp0s3'\nNAME='enp0s3'\n"
                                       "HWADDR=([0-9a-f]{2}:){5}[0-9a-f]{2}\nONBOOT='yes'\n"));
  EXPECT_EQ(readFile(guestFile(vboxsim::kGuestSystemctlRecord)),
            "restart NetworkManager\nstart zorvaned\nenable zorvaned\nstart console\nenable "
            "console\n");
  EXPECT_THAT(log.text(), HasSubstr("[step:initvm] init payload applied"));

  // The log keeps growing over both runs, so its present length is used to cut out the second
  // run's part.
  const std::string firstLog = log.text();
  auto second = initialize();

  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->NodeID, id);
  const std::string secondLog = log.text().substr(firstLog.size());
  EXPECT_THAT(secondLog, HasSubstr("[step:initvm] using existing node id: " + id));
  EXPECT_THAT(secondLog, HasSubstr("[step:initvm] init mark exists, skip"));
  // The host's mark alone settles the second run, without any command sent to the guest.
  EXPECT_THAT(secondLog, Not(HasSubstr("guest cmd attempt")));

  // The password went to the tool in a file, never among its arguments or into the log.
  const std::string calls = readFile(home.path() / "calls.jsonl");
  EXPECT_THAT(calls, HasSubstr("\"--passwordfile\""));
  EXPECT_THAT(calls, Not(HasSubstr(kPassword)));
  EXPECT_THAT(log.text(), Not(HasSubstr(kPassword)));
}

TEST_F(InitVmSimTest, SlowGuestIsRetriedUntilItRunsCommands) {
  startMachine(45000);

  auto result = initialize();

  ASSERT_TRUE(result) << result.error().message() << "\n" << log.text();
  // Four pauses of 10 s cover 40 s of the 45 s boot. The bound is a minimum, so another pause is
  // allowed, but each must be exactly 10 s.
  EXPECT_GE(clock.sleeps().size(), 4u);
  for (auto d : clock.sleeps()) EXPECT_EQ(d, std::chrono::seconds(10));
  EXPECT_THAT(log.text(), HasSubstr("[step:initvm] check init mark failed: exit status 1"));
  EXPECT_THAT(log.text(), HasSubstr("[step:initvm] guest not ready, retry after 10s"));
  EXPECT_THAT(log.text(), HasSubstr("[step:initvm] init payload applied"));
  EXPECT_EQ(readFile(guestFile(guestfile::kIdentity)), result->NodeID + "\n");
}

// A running guest that refuses the account counts as set up only once this installation
// has recorded its set-up; before that the step fails and nothing is sent to it.
TEST_F(InitVmSimTest, RefusedLoginOnARunningMachineCountsAsDoneOnlyAfterARecordedSetUp) {
  startMachine(0);
  // Changes the password the guest accepts after the machine has started, so the step's login is
  // refused by a guest that is running.
  sim({"config", "set", "guestPassword", "changed-by-the-node"});

  auto refused = initialize();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "guest refused the login of user root on vm zrvm1: check the vm password");
  EXPECT_FALSE(fs::exists(root.file("initvm/.init_done")));
  EXPECT_THAT(log.text(), Not(HasSubstr("guest cmd attempt")));

  // What a finished set-up leaves on the host.
  const std::string nodeId = readFile(root.file("initvm/node_id"));
  writeFile(root.file("initvm/.init_done"), nodeId);
  auto result = initialize();
  ASSERT_TRUE(result) << result.error().message() << "\n" << log.text();
  EXPECT_THAT(log.text(), HasSubstr("[step:initvm] guest auth failed, treat as init done"));
  // The log covers both runs, so neither sent a command.
  EXPECT_THAT(log.text(), Not(HasSubstr("guest cmd attempt")));
  // The guest carries no marker, which shows that the success rests on the host's record alone.
  EXPECT_FALSE(fs::exists(guestFile(guestfile::kInitDoneMark)));
  EXPECT_EQ(readFile(root.file("initvm/.init_done")), result->NodeID);
}

}  // namespace
}  // namespace pelira
