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
#include "log/logger.hpp"
#include "pipeline/guest_payload.hpp"
#include "pipeline/host_step_context.hpp"
#include "pipeline/steps/7_init_vm.hpp"
#include "support/temp_dir.hpp"

namespace pelira {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

const std::string kSim = PELIRA_BINARY_DIR "/tools/vbox-sim/vbox-sim";
const std::string kOva = PELIRA_BINARY_DIR "/tools/vbox-sim/zrvm1-test.ova";
const std::string kPassword = "KVTundrak1867";

class TextSink final : public ByteSink {
 public:
  Result<std::size_t> write(std::string_view bytes) override {
    std::lock_guard lk(mu_);
    text_ += bytes;
    return bytes.size();
  }
  std::string text() const {
    std::lock_guard lk(mu_);
    return text_;
  }

 private:
  mutable std::mutex mu_;
  std::string text_;
};

// Real time for everything but the step's pauses, which move the stand-in's clock.
class SimClock final : public Clock {
 public:
  explicit SimClock(ProcessRunner& runner) : runner_(runner) {}
  TimePoint now() override { return std::chrono::steady_clock::now() + skipped_; }
  void sleepFor(Duration d) override {
    sleeps.push_back(d);
    ProcessRequest request;
    request.program = kSim;
    request.args = {"clock", "advance",
                    std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count())};
    auto ran = runner_.run(request);
    EXPECT_TRUE(ran && ran->exitCode == 0) << "vbox-sim clock advance failed";
    skipped_ += d;
  }
  std::vector<Duration> sleeps;

 private:
  ProcessRunner& runner_;
  Duration skipped_{0};
};

class InitVmSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kSim)) << kSim << " is missing: build the vbox-sim target first";
    const std::string reason = vboxsim::guestSandboxUnavailableReason();
    if (!reason.empty()) GTEST_SKIP() << "guest sandbox unavailable here: " << reason;
    ::setenv("VBOXSIM_HOME", home.str().c_str(), 1);
    ::unsetenv("VBOXSIM_GUEST_PASSWORD");
    ::unsetenv("VBOXSIM_HOST_OS");
  }
  void TearDown() override { ::unsetenv("VBOXSIM_HOME"); }

  // Runs the stand-in directly; fails the test unless it exits 0.
  std::string sim(const std::vector<std::string>& args) {
    ProcessRequest request;
    request.program = kSim;
    request.args = args;
    request.out.target = OutputTarget::Capture;
    request.err.target = OutputTarget::Capture;
    auto outcome = host.context().runner.run(request);
    EXPECT_TRUE(outcome && outcome->exitCode == 0)
        << "vbox-sim " << args[0] << ": " << (outcome ? outcome->err : outcome.error().message());
    return outcome ? outcome->out : std::string();
  }

  // Imports zrvm1, starts it and gives its guest the image's network file.
  void startMachine(int bootDelayMs) {
    sim({"config", "set", "bootDelayMs", std::to_string(bootDelayMs)});
    sim({"import", kOva, "--vsys", "0", "--basefolder", root.file("vmdata")});
    sim({"startvm", "zrvm1", "--type", "headless"});
    const std::string listed = sim({"list", "vms"});
    const auto open = listed.find('{');
    ASSERT_NE(open, std::string::npos) << listed;
    const std::string uuid = listed.substr(open + 1, listed.find('}') - open - 1);
    upper = vboxsim::guestUpperDir((home.path() / "machines" / uuid).string());
    writeFile(guestFile("/etc/sysconfig/network-scripts/ifcfg-eth0"),
              "DEVICE='eth0'\nNAME='eth0'\nHWADDR=52:54:00:12:34:56\nONBOOT='yes'\n");
  }

  fs::path guestFile(std::string_view guestPath) const {
    return fs::path(upper) / fs::path(guestPath).relative_path();
  }

  InitVmOptions options() const {
    InitVmOptions o;
    o.Logger = logger;
    o.InitWorkDir = root.file("initvm");
    o.VmName = "zrvm1";
    o.VmUser = "root";
    o.VmPassword = kPassword;
    o.VBoxManagePath = kSim;
    return o;
  }

  Result<InitVmResult> initialize(Clock& clock) {
    StepContext& real = host.context();
    StepContext ctx{real.runner,      clock,        real.system, real.adapters, real.signatures,
                    real.environment, real.download};
    return InitializeVm(options(), ctx);
  }
  Result<InitVmResult> initialize() { return InitializeVm(options(), host.context()); }

  TempDir home;
  TempDir root;
  HostStepContext host;
  std::shared_ptr<TextSink> sink = std::make_shared<TextSink>();
  std::shared_ptr<Logger> logger = Logger::create("debug", {}, 0, 0, sink);
  std::string upper;
};

TEST_F(InitVmSimTest, FreshGuestIsSetUpOnceAndTheIdentifierKept) {
  startMachine(0);

  auto first = initialize();

  ASSERT_TRUE(first) << first.error().message() << "\n" << sink->text();
  const std::string id = first->NodeID;
  EXPECT_THAT(id, MatchesRegex("ruv[0-9a-f]{29}"));
  EXPECT_EQ(readFile(root.file("initvm/node_id")), id);
  EXPECT_EQ(readFile(root.file("initvm/.init_done")), id);
  EXPECT_EQ(readFile(guestFile(guestfile::kIdentity)), id + "\n");
  EXPECT_TRUE(fs::exists(guestFile(guestfile::kInitDoneMark)));
  EXPECT_TRUE(fs::exists(guestFile(std::string(guestfile::kScript) + "-done")));
  EXPECT_FALSE(fs::exists(guestFile(guestfile::kScript)));
  const std::string network = readFile(guestFile("/etc/sysconfig/network-scripts/ifcfg-enp0s3"));
  EXPECT_THAT(network, MatchesRegex("DEVICE='enp0s3'\nNAME='enp0s3'\n"
                                    "HWADDR=([0-9a-f]{2}:){5}[0-9a-f]{2}\nONBOOT='yes'\n"));
  EXPECT_EQ(readFile(guestFile(vboxsim::kGuestSystemctlRecord)),
            "restart NetworkManager\nstart zorvaned\nenable zorvaned\nstart console\nenable "
            "console\n");
  EXPECT_THAT(sink->text(), HasSubstr("[step:initvm] init payload applied"));

  const std::string firstLog = sink->text();
  auto second = initialize();

  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->NodeID, id);
  const std::string secondLog = sink->text().substr(firstLog.size());
  EXPECT_THAT(secondLog, HasSubstr("[step:initvm] using existing node id: " + id));
  EXPECT_THAT(secondLog, HasSubstr("[step:initvm] init mark exists, skip"));
  EXPECT_THAT(secondLog, Not(HasSubstr("guest cmd attempt")));

  // The password went to the tool in a file, never among its arguments or into the log.
  const std::string calls = readFile(home.path() / "calls.jsonl");
  EXPECT_THAT(calls, HasSubstr("\"--passwordfile\""));
  EXPECT_THAT(calls, Not(HasSubstr(kPassword)));
  EXPECT_THAT(sink->text(), Not(HasSubstr(kPassword)));
}

TEST_F(InitVmSimTest, SlowGuestIsRetriedUntilItRunsCommands) {
  startMachine(45000);
  SimClock clock(host.context().runner);

  auto result = initialize(clock);

  ASSERT_TRUE(result) << result.error().message() << "\n" << sink->text();
  EXPECT_GE(clock.sleeps.size(), 4u);
  for (auto d : clock.sleeps) EXPECT_EQ(d, std::chrono::seconds(10));
  EXPECT_THAT(sink->text(), HasSubstr("[step:initvm] check init mark failed: exit status 1"));
  EXPECT_THAT(sink->text(), HasSubstr("[step:initvm] guest not ready, retry after 10s"));
  EXPECT_THAT(sink->text(), HasSubstr("[step:initvm] init payload applied"));
  EXPECT_EQ(readFile(guestFile(guestfile::kIdentity)), result->NodeID + "\n");
}

// A running guest that refuses the account counts as set up: nothing is sent to it.
TEST_F(InitVmSimTest, RefusedLoginOnARunningMachineCountsAsDone) {
  startMachine(0);
  sim({"config", "set", "guestPassword", "changed-by-the-node"});

  auto result = initialize();

  ASSERT_TRUE(result) << result.error().message() << "\n" << sink->text();
  EXPECT_THAT(sink->text(), HasSubstr("[step:initvm] guest auth failed, treat as init done"));
  EXPECT_THAT(sink->text(), Not(HasSubstr("guest cmd attempt")));
  EXPECT_FALSE(fs::exists(guestFile(guestfile::kInitDoneMark)));
  EXPECT_EQ(readFile(root.file("initvm/.init_done")), result->NodeID);
}

}  // namespace
}  // namespace pelira
