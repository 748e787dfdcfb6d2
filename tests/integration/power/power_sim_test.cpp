// Starting, stopping and deleting the machine against vbox-sim: real child processes, the
// simulator's boot, shutdown and lock timings, and injected faults. The steps sleep on a
// clock that moves the simulator's clock along, so no pause is waited out for real.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "pipeline/steps/6_power.hpp"
#include "pipeline/steps/9_vm_removal.hpp"
#include "pipeline/vm_queries.hpp"
#include "support/sim_harness.hpp"
#include "support/vbox_sim_clock.hpp"

namespace pelira {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Args;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::kSim;
using testing::kTestOva;
using ::testing::Not;

// This password is given both to the simulator's guest and to the start step, so logins succeed
// unless a test changes one side. The first start test also searches every recorded call for this
// exact text, so it must stay distinctive.
const std::string kGuestPassword = "guest pw for tests";
// The last line of a successful start, compared whole, version text included.
const std::string kReadyLine = "[step:startvm] guest additions ready (Value: 7.0.18r162988)";
// Part of the error message that tells a host unable to run guest commands from a real failure. A
// test that finds it skips itself; any other error still fails.
const std::string kSandboxMissing = "cannot run guest commands on this host";

// Builds the exact list of sleeps a step should have made, so both the number and the length of
// the pauses are checked: pauses(3, 10s) is {10s, 10s, 10s}.
std::vector<Duration> pauses(int count, Duration each) {
  return std::vector<Duration>(static_cast<std::size_t>(count), each);
}

std::vector<std::string> repeated(int count, const std::string& line) {
  return std::vector<std::string>(static_cast<std::size_t>(count), line);
}

// Runs the power and removal steps against a machine imported straight through the simulator. The
// option structs are filled in before each test, and a test may change them up to the moment it
// calls start(), stop() or remove().
class PowerSimTest : public testing::SimHarness {
 protected:
  void SetUp() override {
    SimHarness::SetUp();
    sim({"config", "set", "guestPassword", kGuestPassword});
    // With both delays at zero, boot and shutdown take no simulated time. A test about timing sets
    // its own delay before the start or stop it concerns.
    sim({"config", "set", "bootDelayMs", "0"});
    sim({"config", "set", "acpiShutdownDelayMs", "0"});
    power.Logger = log.logger;
    power.VBoxManagePath = kSim;
    power.VmName = "zrvm1";
    power.GuestReadyTimeout = 600s;
    power.VmUser = "root";
    power.VmPassword = kGuestPassword;
    removal.Logger = log.logger;
    removal.VmName = "zrvm1";
    removal.VBoxManagePath = kSim;
    // This is the folder importMachine() passes as --basefolder, so the removal step works on the
    // directory that machineFolder() points into.
    removal.DataDir = data.str();
  }

  // The ASSERT here leaves only this helper, not the calling test, which would carry on after a
  // failed import with the failure recorded.
  void importMachine() {
    sim({"import", kTestOva, "--vsys", "0", "--basefolder", data.str()});
    ASSERT_TRUE(fs::exists(machineFolder()));
  }
  fs::path machineFolder() const { return data.path() / "zrvm1"; }
  void config(const std::string& key, const std::string& value) {
    sim({"config", "set", key, value});
  }
  std::string state() { return showValue("VMState"); }

  // Takes everything from the harness's context except the clock, which is replaced by simClock.
  // Without that, the sleeps would neither be recorded nor move the simulator's time. The values
  // are given by position, so their order must follow the members of StepContext.
  StepContext stepContext() {
    StepContext ctx = context();
    return StepContext{ctx.runner,     simClock,        ctx.system, ctx.adapters,
                       ctx.signatures, ctx.environment, {},         ctx.processLog};
  }
  Result<StartVmResult> start() {
    auto ctx = stepContext();
    return EnsureVmStarted(power, ctx);
  }
  Status stop() {
    auto ctx = stepContext();
    return EnsureVmStopped(power, ctx);
  }
  Status remove() {
    auto ctx = stepContext();
    return EnsureVmDeleted(removal, ctx);
  }
  // The step's log lines since the last call, tagged, without time and level.
  std::vector<std::string> newMessages() {
    // The log returns all its messages each time, and seen_ remembers how many were handed out. A
    // second call in a row therefore returns an empty list, and tests call this once without using
    // the result to drop lines from their setup.
    auto all = log.messages();
    std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
    seen_ = all.size();
    return fresh;
  }

  testing::TempDir data;
  testing::CapturedLog log;
  // The runner is dereferenced while the fixture is being constructed, so the base class must own
  // one before SetUp runs.
  testing::VBoxSimClock simClock{*runner, kSim};
  VmPowerOptions power;
  VmRemovalOptions removal;

 private:
  std::size_t seen_ = 0;
};

// ---- start ----

TEST_F(PowerSimTest, FreshMachineStartsAndIsReadyOnceTheGuestHasBooted) {
  importMachine();
  // The wait polls every 10 s: at 0, 10 and 20 s the guest is still booting, and at 30 s it is up,
  // which gives three pauses.
  config("bootDelayMs", "30000");
  // Marks a position in the call record, so the checks below look only at calls made after the
  // import and configuration.
  const auto mark = calls().size();

  auto started = start();
  if (!started && started.error().message().find(kSandboxMissing) != std::string::npos) {
    GTEST_SKIP() << "vbox-sim cannot run guest commands here: " << started.error().message();
  }
  ASSERT_TRUE(started) << started.error().message();
  EXPECT_FALSE(started->AlreadyRunning);
  EXPECT_EQ(state(), "running");
  // Never booted: the version is unset until the guest is up at 30 s.
  EXPECT_EQ(simClock.sleeps(), pauses(3, 10s));
  std::vector<std::string> expected = {
      "[step:startvm] start VM step started", "[step:startvm] vm zrvm1 started",
      "[step:startvm] waiting guest additions ready (timeout 10m0s)"};
  // Three opening lines, one retry line for each pause and the ready line make seven messages in
  // all.
  for (const auto& line : repeated(3, "[step:startvm] guest additions not ready, retry in 10s")) {
    expected.push_back(line);
  }
  expected.push_back(kReadyLine);
  EXPECT_EQ(newMessages(), expected);
  EXPECT_THAT(log.sink->text(), HasSubstr("VM \"zrvm1\" has been successfully started."));

  // The probe handed the password in a file; no call carried it.
  const auto made = callsSince(mark);
  EXPECT_THAT(made, Contains(Args{"startvm", "zrvm1", "--type", "headless"}));
  for (const auto& call : made) {
    EXPECT_THAT(call, Not(Contains(kGuestPassword)));
    EXPECT_THAT(call, Not(Contains("--password")));
  }
  EXPECT_THAT(commandsSince(mark), Contains("guestcontrol"));

  // Run again: nothing is started or awaited.
  const auto again = calls().size();
  auto second = start();
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->AlreadyRunning);
  // The single showvminfo shows that the step asked for the state and stopped there. This has to
  // come before IsVmRunning below, which may add a call of its own.
  EXPECT_THAT(commandsSince(again), ElementsAre("showvminfo"));
  EXPECT_TRUE(IsVmRunning(*runner, kSim, "zrvm1"));
}

TEST_F(PowerSimTest, OnASecondBootTheProbeWaitsForTheGuestWhileTheVersionIsKnownAtOnce) {
  importMachine();
  auto first = start();
  if (!first && first.error().message().find(kSandboxMissing) != std::string::npos) {
    GTEST_SKIP() << "vbox-sim cannot run guest commands here: " << first.error().message();
  }
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(stop());
  ASSERT_EQ(state(), "poweroff");
  newMessages();

  // Set only now, so the first boot took no time. With 25 s, the polls at 0, 10 and 20 s find the
  // guest not ready and the one at 30 s succeeds.
  config("bootDelayMs", "25000");
  auto second = start();
  ASSERT_TRUE(second) << second.error().message();
  // The recorded sleeps are read here for the first time, so the three pauses also show that the
  // first start and the stop did not sleep.
  EXPECT_EQ(simClock.sleeps(), pauses(3, 10s));
  auto messages = newMessages();
  ASSERT_EQ(messages.size(), 7u);
  // This line comes from the guest command probe. On a first boot the wait is held up earlier, by
  // the missing version, and logs "guest additions not ready" instead.
  EXPECT_EQ(messages[3], "[step:startvm] guest execution service not ready, retry in 10s");
  EXPECT_EQ(messages[5], "[step:startvm] guest execution service not ready, retry in 10s");
  EXPECT_EQ(messages[6], kReadyLine);
}

TEST_F(PowerSimTest, ARefusedLoginCountsAsReadyAfterInjectedNotReadyAnswers) {
  importMachine();
  // Only the step's password changes; the simulated guest keeps kGuestPassword and so refuses the
  // login.
  power.VmPassword = "not the guest's password";
  // The fault covers the first two probes. The third reaches the login, whose refusal proves that
  // the guest service is answering, so the wait ends after two pauses.
  injectFault({"--command", "guestcontrol", "--kind", "guestnotready", "--count", "2"});

  auto started = start();
  ASSERT_TRUE(started) << started.error().message();
  EXPECT_EQ(simClock.sleeps(), pauses(2, 10s));
  auto messages = newMessages();
  ASSERT_EQ(messages.size(), 7u);
  EXPECT_EQ(messages[3], "[step:startvm] guest execution service not ready, retry in 10s");
  EXPECT_EQ(messages[4], "[step:startvm] guest execution service not ready, retry in 10s");
  EXPECT_EQ(messages[5], "[step:startvm] guest auth failed, treat as ready");
  EXPECT_EQ(messages[6], kReadyLine);
}

TEST_F(PowerSimTest, AGuestThatNeverBootsEndsTheWaitAfterTenMinutesOfSimulatedTime) {
  importMachine();
  // One hour of boot time, well beyond the ten minutes the step will wait.
  config("bootDelayMs", "3600000");
  // A timeout of zero does not mean giving up at once: the step falls back to ten minutes, as the
  // error text and the 60 pauses of 10 s show.
  power.GuestReadyTimeout = 0s;

  auto started = start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(), "guest additions not ready within 10m0s");
  EXPECT_EQ(simClock.sleeps(), pauses(60, 10s));
  // The simulated guest still boots: the step left it running.
  EXPECT_EQ(state(), "running");
}

TEST_F(PowerSimTest, AFailingGuestCommandEndsTheWaitAtOnce) {
  importMachine();
  injectFault({"--command", "guestcontrol", "--kind", "fail", "--message",
               "VERR_INTERNAL_ERROR in the guest"});

  auto started = start();
  ASSERT_FALSE(started);
  // Only the start and the end of the message are compared, which leaves room for further output
  // between them.
  EXPECT_THAT(started.error().message(),
              ::testing::StartsWith("guestcontrol probe failed: VBoxManage: error: "
                                    "VERR_INTERNAL_ERROR in the guest"));
  EXPECT_THAT(started.error().message(), ::testing::EndsWith(" (exit status 1)"));
  // An answer other than "not ready" is not retried, so the step fails on its first probe without
  // sleeping.
  EXPECT_THAT(simClock.sleeps(), IsEmpty());
}

// ---- stop ----

TEST_F(PowerSimTest, StopPressesTheButtonAndDoesNotWaitForTheGuest) {
  importMachine();
  config("acpiShutdownDelayMs", "3000");
  // Started through the simulator and not the step, so the log holds only the lines of stop() when
  // it is checked.
  sim({"startvm", "zrvm1", "--type", "headless"});

  ASSERT_TRUE(stop());
  EXPECT_EQ(newMessages(), (std::vector<std::string>{"[step:startvm] stop VM step started",
                                                     "[step:startvm] vm zrvm1 stopped"}));
  // The step reports success and logs "stopped" once the button is pressed, while the machine runs
  // for another 3 s. Code that needs it off must wait for that itself.
  EXPECT_EQ(state(), "running");
  sim({"clock", "advance", "3"});
  EXPECT_EQ(state(), "poweroff");
  EXPECT_FALSE(IsVmRunning(*runner, kSim, "zrvm1"));

  ASSERT_TRUE(stop());
  EXPECT_EQ(newMessages().back(), "[step:startvm] vm zrvm1 already stopped");
}

TEST_F(PowerSimTest, StopOfAnUnregisteredMachineIsSkipped) {
  ASSERT_TRUE(stop());
  EXPECT_EQ(newMessages(),
            (std::vector<std::string>{"[step:startvm] stop VM step started",
                                      "[step:startvm] vm zrvm1 not found, skip stop"}));
  EXPECT_FALSE(IsVmRunning(*runner, kSim, "zrvm1"));
}

// ---- removal ----

TEST_F(PowerSimTest, DeleteWaitsForTheShutdownAndRetriesThroughTheLockWindow) {
  importMachine();
  config("acpiShutdownDelayMs", "20000");
  config("lockAfterPoweroffMs", "7500");
  sim({"startvm", "zrvm1", "--type", "headless"});
  // One extra file inside the machine's folder and one beside it: the first must go with the
  // folder, the second must survive.
  testing::writeFile(machineFolder() / "left-behind.txt", "x");
  testing::writeFile(data.path() / "other.txt", "kept");
  ASSERT_TRUE(stop());
  newMessages();

  ASSERT_TRUE(remove());
  // Off at 20 s (polls at 0, 5, 10, 15, 20), unlocked at 27.5 s: tries at 20, 25, 30.
  EXPECT_EQ(simClock.sleeps(), pauses(6, 5s));
  EXPECT_EQ(newMessages(),
            (std::vector<std::string>{"[step:vmimport] deleting vm zrvm1",
                                      "[step:vmimport] vm delete locked, retrying (2/3)",
                                      "[step:vmimport] vm delete locked, retrying (3/3)",
                                      "[step:vmimport] vm zrvm1 deleted finished"}));
  // Both registries are checked, since a disk could stay registered after its machine is gone.
  EXPECT_EQ(sim({"list", "vms"}), "");
  EXPECT_EQ(sim({"list", "hdds"}), "");
  EXPECT_FALSE(fs::exists(machineFolder()));
  EXPECT_TRUE(fs::exists(data.path() / "other.txt"));

  // Run again: the machine is gone, nothing else happens.
  const auto mark = calls().size();
  ASSERT_TRUE(remove());
  EXPECT_THAT(commandsSince(mark), ElementsAre("list"));
  EXPECT_EQ(newMessages().back(), "[step:vmimport] vm zrvm1 does not exist, skip delete");
}

TEST_F(PowerSimTest, AGuestThatIgnoresThePowerButtonIsPoweredOffAfterTwoMinutes) {
  importMachine();
  // A negative delay means the simulated guest never reacts to the power button.
  config("acpiShutdownDelayMs", "-1");
  sim({"startvm", "zrvm1", "--type", "headless"});
  ASSERT_TRUE(stop());
  newMessages();
  const auto mark = calls().size();

  ASSERT_TRUE(remove());
  // 24 pauses of 5 s are the 2m0s named in the log line. The forced power-off and the delete that
  // follows add no further pause.
  EXPECT_EQ(simClock.sleeps(), pauses(24, 5s));
  EXPECT_EQ(newMessages(),
            (std::vector<std::string>{
                "[step:vmimport] deleting vm zrvm1",
                "[step:vmimport] vm zrvm1 graceful stop timeout: vm still running after 2m0s, "
                "force poweroff",
                "[step:vmimport] vm zrvm1 deleted finished"}));
  EXPECT_THAT(callsSince(mark), Contains(Args{"controlvm", "zrvm1", "poweroff"}));
  EXPECT_EQ(sim({"list", "vms"}), "");
}

TEST_F(PowerSimTest, AMachineLockedOnEveryAttemptStaysRegistered) {
  importMachine();
  // Three faults match the three delete attempts, so the first remove() uses them all up and the
  // later one meets no lock.
  injectFault({"--command", "unregistervm", "--kind", "lock", "--count", "3"});

  auto deleted = remove();
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().message(), "delete vm failed: exit status 1");
  // The machine was never started, so nothing is spent waiting for a shutdown: the two pauses lie
  // between the three attempts, with none after the last.
  EXPECT_EQ(simClock.sleeps(), pauses(2, 5s));
  EXPECT_THAT(sim({"list", "vms"}), HasSubstr("\"zrvm1\""));
  EXPECT_TRUE(fs::exists(machineFolder()));

  // The next uninstall finds the lock gone and finishes.
  ASSERT_TRUE(remove());
  EXPECT_EQ(sim({"list", "vms"}), "");
}

}  // namespace
}  // namespace pelira
