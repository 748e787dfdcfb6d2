/*
 * Exercises EnsureVmStarted and EnsureVmStopped with scripted VBoxManage calls and a clock that
 * moves without real waiting. Starting reads the state, runs startvm, then loops: it reads the
 * guest version property and, if a user and password are set, runs a trivial command in the guest;
 * a not-ready answer costs a 10 s pause and a new round. Stopping reads the state and presses the
 * ACPI power button, without waiting for the guest. Calls must be scripted in that order, and many
 * table tests build a fresh host per case so that calls and pauses count from zero.
 */
#include "pipeline/steps/6_power.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/utf8_fs.hpp"
#include "support/vm_step_fakes.hpp"

namespace pelira {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::ScriptedCall;
using testing::VmStepHost;

using Args = std::vector<std::string>;

const std::string kTool = "/opt/vbox/VBoxManage";
const Args kShowVmInfo = {"showvminfo", "zrvm1", "--machinereadable"};
const Args kStartVm = {"startvm", "zrvm1", "--type", "headless"};
const Args kVersion = {"guestproperty", "get", "zrvm1", "/VirtualBox/GuestAdd/Version"};
const Args kPowerButton = {"controlvm", "zrvm1", "acpipowerbutton"};
const std::string kVersionValue = "Value: 7.0.18r162988\n";
// Scripted with exit code 0, so a missing version has to be recognised from the text and not from
// the exit code.
const std::string kNoValue = "No value set!\n";
// The same answer has two meanings: a start fails on it, while a stop succeeds because there is
// nothing to stop.
const std::string kNotFound =
    "VBoxManage: error: Could not find a registered machine named 'zrvm1'\n"
    "VBoxManage: error: Details: code VBOX_E_OBJECT_NOT_FOUND (0x80bb0001), component "
    "VirtualBoxWrap, interface IVirtualBox, callee nsISupports\n";
const std::string kGuestNotReady =
    "VBoxManage: error: Waiting for guest process failed: The guest execution service is not "
    "ready (yet)\n";
// Counts as ready, since the guest did answer; a retry would not make the login succeed.
const std::string kLoginRefused =
    "VBoxManage: error: Waiting for guest process failed: The specified user was not able to "
    "logon on guest\n";

// VMStateChangeTime follows VMState on purpose as a near match: code that looked for the bare
// prefix "VMState" could pick up the wrong line.
std::string withState(const std::string& state) {
  return "name=\"zrvm1\"\nCfgFile=\"/data/zrvm1/zrvm1.vbox\"\nVMState=\"" + state +
         "\"\nVMStateChangeTime=\"2024-05-01T10:00:00.000000000\"\n";
}

// Start and stop both log under the startvm tag, so the tests of either step use this helper.
std::string tagged(const std::string& message) {
  return "[step:startvm] " + message;
}

// The expected record of equal sleeps: pauses(3, 10s) gives 10s, 10s, 10s, and a count of 0 gives
// an empty list.
std::vector<Duration> pauses(int count, Duration each) {
  return std::vector<Duration>(static_cast<std::size_t>(count), each);
}

// What one probe call carried: its arguments and the password file's contents while the
// tool ran.
struct SeenProbe {
  Args args;
  std::string passwordFileContents;
  // The path is kept after the call so that a test can check that the file is gone.
  std::string passwordFile;
};

class PowerStepTest : public ::testing::Test {
 protected:
  // User and password are both set, so by default a start goes on to the execution probe; clearing
  // either one leaves the version check alone to decide.
  PowerStepTest() {
    options.Logger = log.logger;
    options.VBoxManagePath = kTool;
    options.VmName = "zrvm1";
    options.GuestReadyTimeout = 600s;
    options.VmUser = "root";
    options.VmPassword = "s3cret pass";
  }

  Result<StartVmResult> start() {
    auto ctx = host.context();
    return EnsureVmStarted(options, ctx);
  }
  Status stop() {
    auto ctx = host.context();
    return EnsureVmStopped(options, ctx);
  }

  void expectState(const std::string& state) {
    host.runner.expect(kShowVmInfo, 0, withState(state));
  }
  // Scripts the first two calls of a start that goes ahead. Version and probe calls have to be
  // added after it, in the order in which the wait makes them.
  void expectPoweredOffAndStarted() {
    expectState("poweroff");
    host.runner.expect(kStartVm, 0,
                       "Waiting for VM \"zrvm1\" to power on...\nVM \"zrvm1\" has been "
                       "successfully started.\n");
  }
  // The execution probe: arguments checked against the guest-control form, the password
  // read back from its file during the call.
  void expectProbe(int exitCode, std::string out = {}, Duration takes = {}) {
    ScriptedCall call;
    // The password file's path is not known in advance, so the runner accepts any arguments here
    // and the test compares the recorded ones afterwards.
    call.anyArgs = true;
    call.exitCode = exitCode;
    call.out = std::move(out);
    // Runs while the scripted call is in progress, the only time at which the password file can be
    // read; once the call has returned, the step has removed it.
    call.effect = [this, takes](const ProcessRequest& request) {
      SeenProbe seen{request.args, {}, {}};
      // Index 6 is the value after "--passwordfile", as probeArgsWithFile lays it out. The size
      // check avoids reading past a shorter list, which would then leave both file fields empty.
      if (request.args.size() > 6) {
        seen.passwordFile = request.args[6];
        seen.passwordFileContents = testing::readFile(seen.passwordFile);
      }
      probes.push_back(seen);
      // Moves the fake time forward by the length of the call without recording a sleep, so slow
      // calls and pauses stay distinguishable.
      host.clock.advance(takes);
    };
    host.runner.expect(std::move(call));
  }

  // Takes the recorded path as input, so a comparison pins each argument except the path itself.
  // The command is "true", which does nothing and exits with 0, so success shows just that the
  // guest can run programs.
  Args probeArgsWithFile(const std::string& file) const {
    return {"guestcontrol",   "zrvm1", "run",   "--username", "root",
            "--passwordfile", file,    "--exe", "/bin/sh",    "--timeout",
            "60000",          "--",    "-c",    "true"};
  }

  testing::CapturedLog log;
  VmStepHost host;
  VmPowerOptions options;
  std::vector<SeenProbe> probes;
};

// ---- required settings ----

TEST_F(PowerStepTest, BothStepsCheckTheirSettingsInOrderBeforeAnyCall) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*spoil)(VmPowerOptions&);
    const char* message;
  };
  // Each row leaves several settings or one missing, and the message shows which is tested first:
  // logger, then tool path, then machine name.
  const Case cases[] = {
      {"no logger, nothing else either", [](VmPowerOptions& o) { o = VmPowerOptions{}; },
       "logger is required"},
      {"no tool path, no name",
       [](VmPowerOptions& o) {
         o.VBoxManagePath.clear();
         o.VmName.clear();
       },
       "VBoxManagePath is required"},
      {"no name", [](VmPowerOptions& o) { o.VmName.clear(); }, "VmName is required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VmPowerOptions spoiled = options;
    c.spoil(spoiled);
    auto ctx = host.context();
    auto started = EnsureVmStarted(spoiled, ctx);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message(), c.message);
    auto stopped = EnsureVmStopped(spoiled, ctx);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message(), c.message);
  }
  EXPECT_THAT(host.runner.calls(), IsEmpty());
  // The step's opening log line also has to wait until the settings have passed, even where a
  // logger is present.
  EXPECT_THAT(log.messages(), IsEmpty());
}

// ---- start ----

TEST_F(PowerStepTest, RunningPausedOrStartingMachineIsLeftAloneWithoutAnyGuestCommand) {
  // The three states count as already up, so one showvminfo call is the whole run. AlreadyRunning
  // is therefore no promise that the guest is ready: a machine still "starting" gets no version
  // query and no probe.
  for (const char* state : {"running", "paused", "starting"}) {
    SCOPED_TRACE(state);
    VmStepHost fresh;
    testing::CapturedLog freshLog;
    options.Logger = freshLog.logger;
    fresh.runner.expect(kShowVmInfo, 0, withState(state));
    auto ctx = fresh.context();
    auto result = EnsureVmStarted(options, ctx);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_TRUE(result->AlreadyRunning);
    EXPECT_EQ(fresh.runner.calls().size(), 1u);
    EXPECT_THAT(fresh.clock.sleeps(), IsEmpty());
    EXPECT_THAT(freshLog.messages(),
                ElementsAre(tagged("start VM step started"), tagged("vm zrvm1 already running")));
  }
}

TEST_F(PowerStepTest, StartsHeadlessAndReturnsOnceTheGuestRunsACommand) {
  expectPoweredOffAndStarted();
  // Both checks pass in the first round, which begins at once after startvm, hence no pause. The
  // version's trailing newline is gone in the logged line.
  host.runner.expect(kVersion, 0, kVersionValue);
  expectProbe(0);

  auto result = start();
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_FALSE(result->AlreadyRunning);
  EXPECT_EQ(host.runner.pending(), 0u);
  EXPECT_THAT(host.clock.sleeps(), IsEmpty());
  EXPECT_THAT(log.messages(),
              ElementsAre(tagged("start VM step started"), tagged("vm zrvm1 started"),
                          tagged("waiting guest additions ready (timeout 10m0s)"),
                          tagged("guest additions ready (Value: 7.0.18r162988)")));
  // startvm's own output lands in the run log between the step lines.
  EXPECT_THAT(log.sink->text(), HasSubstr("VM \"zrvm1\" has been successfully started."));

  // The password travels in a file that exists only while the tool runs.
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_EQ(probes[0].args, probeArgsWithFile(probes[0].passwordFile));
  EXPECT_EQ(probes[0].passwordFileContents, "s3cret pass");
  EXPECT_FALSE(pelira::testing::utf8fs::exists(probes[0].passwordFile));
  // The password must not show up on any command line, where other processes could read it, nor in
  // the run log checked below.
  for (const auto& call : host.runner.calls()) {
    for (const auto& arg : call.args) EXPECT_THAT(arg, ::testing::Not(HasSubstr("s3cret")));
  }
  EXPECT_THAT(log.sink->text(), ::testing::Not(HasSubstr("s3cret")));
}

TEST_F(PowerStepTest, EachCallRoutesItsOutputAsTheStepNeedsIt) {
  expectPoweredOffAndStarted();
  host.runner.expect(kVersion, 0, kVersionValue, "a warning on standard error\n");
  expectProbe(0);
  ASSERT_TRUE(start());

  // Indexes follow the order of the run: 0 state query, 1 startvm, 2 version query, 3 probe.
  const auto calls = host.runner.calls();
  ASSERT_EQ(calls.size(), 4u);
  for (const auto& call : calls) {
    EXPECT_EQ(call.program, kTool);
    EXPECT_TRUE(call.hideWindow);
  }
  EXPECT_TRUE(calls[0].mergeErrIntoOut);  // showvminfo: both streams in one text
  EXPECT_EQ(calls[0].out.target, OutputTarget::Capture);
  EXPECT_EQ(calls[1].out.target, OutputTarget::Sink);  // startvm: all into the run log
  EXPECT_EQ(calls[1].err.target, OutputTarget::Sink);
  EXPECT_EQ(calls[2].out.target, OutputTarget::Capture);  // version: out read, err logged
  EXPECT_EQ(calls[2].err.target, OutputTarget::Sink);
  EXPECT_TRUE(calls[3].mergeErrIntoOut);  // probe: both streams in one text
  EXPECT_THAT(log.sink->text(), HasSubstr("a warning on standard error"));
}

TEST_F(PowerStepTest, VersionNeverSetEndsTheWaitAtTheDefaultLimitWithoutRealSleeping) {
  options.GuestReadyTimeout = 0s;  // the step's own default: 600 s
  expectPoweredOffAndStarted();
  for (int i = 0; i < 60; ++i) host.runner.expect(kVersion, 0, kNoValue);

  auto result = start();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "guest additions not ready within 10m0s");
  // Attempts at 0, 10, ..., 590 s, each followed by its pause; none at 600 s.
  EXPECT_EQ(host.clock.sleeps(), pauses(60, 10s));
  EXPECT_EQ(host.runner.pending(), 0u);
  const auto messages = log.messages();
  // Three opening lines (step started, machine started, waiting) plus one retry line for each of
  // the 60 attempts make 63.
  ASSERT_EQ(messages.size(), 63u);
  EXPECT_EQ(messages[2], tagged("waiting guest additions ready (timeout 10m0s)"));
  EXPECT_EQ(messages[3], tagged("guest additions not ready, retry in 10s"));
  EXPECT_EQ(messages.back(), tagged("guest additions not ready, retry in 10s"));
}

TEST_F(PowerStepTest, NegativeLimitMeansTheDefaultAndAShortLimitIsKeptInTheMessage) {
  struct Case {
    Seconds limit;
    int attempts;
    const char* message;
  };
  // The attempt count follows from a 10 s pause and a check before each round. With 25 s, attempts
  // run at 0, 10 and 20 s, and at 30 s the limit has passed: three attempts and three full pauses,
  // so the last pause is not shortened to fit. With 90 s the ninth attempt is at 80 s, and none
  // starts at exactly 90 s.
  const Case cases[] = {
      {-5s, 60, "guest additions not ready within 10m0s"},
      {25s, 3, "guest additions not ready within 25s"},
      {90s, 9, "guest additions not ready within 1m30s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    VmStepHost fresh;
    options.GuestReadyTimeout = c.limit;
    fresh.runner.expect(kShowVmInfo, 0, withState("poweroff"));
    fresh.runner.expect(kStartVm);
    for (int i = 0; i < c.attempts; ++i) fresh.runner.expect(kVersion, 0, kNoValue);
    auto ctx = fresh.context();
    auto result = EnsureVmStarted(options, ctx);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.message);
    EXPECT_EQ(fresh.clock.sleeps(), pauses(c.attempts, 10s));
    EXPECT_EQ(fresh.runner.pending(), 0u);
  }
}

TEST_F(PowerStepTest, AnAttemptRunsToItsEndAndTheDeadlineIsOnlyTestedBetweenAttempts) {
  options.GuestReadyTimeout = 30s;
  expectPoweredOffAndStarted();
  host.runner.expect(kVersion, 0, kVersionValue);
  // The probe outlasts the whole limit (it carries the tool's own 60 s limit).
  expectProbe(1, kGuestNotReady, 65s);

  // The probe ends at 65 s, already past the 30 s limit, yet its answer is still classified and
  // the usual pause follows. The deadline test then comes at 75 s and ends the wait after one
  // round.
  auto result = start();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "guest additions not ready within 30s");
  EXPECT_EQ(host.clock.sleeps(), pauses(1, 10s));
  EXPECT_EQ(log.messages().back(), tagged("guest execution service not ready, retry in 10s"));
}

TEST_F(PowerStepTest, ProbeFailuresAreClassifiedLoginFirstThenNotReady) {
  struct Case {
    const char* name;
    std::string output;
    bool retried;         // not ready: one more attempt after 10 s, which succeeds
    const char* logLine;  // the line after the wait's first line, if any
  };
  // Matching ignores letter case and works on parts of the text, as the capitals and the shortened
  // wording show. When both messages appear, the login refusal has to win, or the step would keep
  // retrying with a login that the guest has already refused.
  const Case cases[] = {
      {"login refused", kLoginRefused, false, "guest auth failed, treat as ready"},
      {"login refused and not ready: login wins", kLoginRefused + kGuestNotReady, false,
       "guest auth failed, treat as ready"},
      {"execution service not ready", kGuestNotReady, true,
       "guest execution service not ready, retry in 10s"},
      {"in capitals", "ERROR: THE GUEST EXECUTION SERVICE IS NOT READY (YET)\n", true,
       "guest execution service not ready, retry in 10s"},
      {"in small letters", "the guest execution service is not ready\n", true,
       "guest execution service not ready, retry in 10s"},
      {"access violation code", "VBoxManage: error: rc=0xc0000005\n", true,
       "guest execution service not ready, retry in 10s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VmStepHost fresh;
    testing::CapturedLog freshLog;
    options.Logger = freshLog.logger;
    fresh.runner.expect(kShowVmInfo, 0, withState("poweroff"));
    fresh.runner.expect(kStartVm);
    fresh.runner.expect(kVersion, 0, kVersionValue);
    ScriptedCall probe;
    probe.anyArgs = true;
    probe.exitCode = 1;
    probe.out = c.output;
    fresh.runner.expect(probe);
    if (c.retried) {
      // A retry repeats the whole round, so the version is read again before the second probe.
      fresh.runner.expect(kVersion, 0, kVersionValue);
      // The same object becomes the second answer, now a success with no output.
      probe.exitCode = 0;
      probe.out.clear();
      fresh.runner.expect(probe);
    }
    auto ctx = fresh.context();
    auto result = EnsureVmStarted(options, ctx);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(fresh.runner.pending(), 0u);
    EXPECT_EQ(fresh.clock.sleeps(), pauses(c.retried ? 1 : 0, 10s));
    const auto messages = freshLog.messages();
    ASSERT_GE(messages.size(), 5u);
    EXPECT_EQ(messages[3], tagged(c.logLine));
    EXPECT_EQ(messages.back(), tagged("guest additions ready (Value: 7.0.18r162988)"));
  }
}

// An answer that is neither a login refusal nor a not-ready text is not retried. The tool's output
// goes into the error with the blank space at both ends trimmed, followed by the exit status.
TEST_F(PowerStepTest, AnUnclassifiedProbeFailureEndsTheWaitAtOnce) {
  expectPoweredOffAndStarted();
  host.runner.expect(kVersion, 0, kVersionValue);
  expectProbe(1,
              "\n  VBoxManage: error: Machine \"zrvm1\" is not running (currently powered off)!\n");

  auto result = start();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "guestcontrol probe failed: VBoxManage: error: Machine \"zrvm1\" is not running "
            "(currently powered off)! (exit status 1)");
  EXPECT_THAT(host.clock.sleeps(), IsEmpty());
}

TEST_F(PowerStepTest, WithoutUserOrPasswordTheSetVersionIsEnough) {
  for (int which = 0; which < 2; ++which) {
    SCOPED_TRACE(which == 0 ? "no user" : "no password");
    VmStepHost fresh;
    // A copy is changed so that the second pass again has the setting cleared in the first. The
    // conditional below yields the chosen member itself, not a copy, so clear() acts on o.
    VmPowerOptions o = options;
    (which == 0 ? o.VmUser : o.VmPassword).clear();
    fresh.runner.expect(kShowVmInfo, 0, withState("aborted"));
    fresh.runner.expect(kStartVm);
    fresh.runner.expect(kVersion, 0, kNoValue);
    fresh.runner.expect(kVersion, 0, kVersionValue);
    auto ctx = fresh.context();
    auto result = EnsureVmStarted(o, ctx);
    ASSERT_TRUE(result) << result.error().message();
    // Four calls are the state query, startvm and two version queries; a probe would be a fifth.
    // The "aborted" state is started like a powered-off one.
    EXPECT_EQ(fresh.runner.calls().size(), 4u);
    EXPECT_EQ(fresh.clock.sleeps(), pauses(1, 10s));
  }
}

TEST_F(PowerStepTest, AFailedVersionQueryIsLoggedAndTriedAgain) {
  expectPoweredOffAndStarted();
  host.runner.expect(kVersion, 1, "", "VBoxManage: error: The object is not ready\n");
  // Blanks on both sides and a Windows line end have to be trimmed before the value is logged, and
  // a version with a suffix counts as set.
  host.runner.expect(kVersion, 0, "  Value: 6.1.50_Debian  \r\n");
  expectProbe(0);

  auto result = start();
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(host.clock.sleeps(), pauses(1, 10s));
  EXPECT_THAT(log.messages(),
              ElementsAre(tagged("start VM step started"), tagged("vm zrvm1 started"),
                          tagged("waiting guest additions ready (timeout 10m0s)"),
                          tagged("guest additions query failed: guestproperty get failed: "
                                 "exit status 1"),
                          tagged("guest additions ready (Value: 6.1.50_Debian)")));
  EXPECT_THAT(log.sink->text(), HasSubstr("The object is not ready"));
}

TEST_F(PowerStepTest, StartFailuresCarryWhatRan) {
  {
    SCOPED_TRACE("state unreadable");
    host.runner.expect(kShowVmInfo, 1, "", kNotFound);
    auto result = start();
    ASSERT_FALSE(result);
    // showvminfo's output is captured, so its full text, final newline included, goes into the
    // message; startvm's goes to the run log, which is why its error below holds the exit status
    // alone.
    EXPECT_EQ(result.error().message(), "showvminfo failed: exit status 1 (" + kNotFound + ")");
  }
  {
    SCOPED_TRACE("startvm refused");
    expectState("poweroff");
    host.runner.expect(kStartVm, 1, "",
                       "VBoxManage: error: The machine 'zrvm1' is already locked by a session "
                       "(or being locked or unlocked)\n");
    auto result = start();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "startvm zrvm1 --type headless failed: exit status 1");
    EXPECT_THAT(log.sink->text(), HasSubstr("already locked by a session"));
  }
  EXPECT_EQ(host.runner.pending(), 0u);
}

// ---- stop ----

TEST_F(PowerStepTest, StopPressesThePowerButtonOfARunningPausedOrStartingMachine) {
  for (const char* state : {"running", "paused", "starting"}) {
    SCOPED_TRACE(state);
    VmStepHost fresh;
    testing::CapturedLog freshLog;
    options.Logger = freshLog.logger;
    fresh.runner.expect(kShowVmInfo, 0, withState(state));
    fresh.runner.expect(kPowerButton);
    auto ctx = fresh.context();
    ASSERT_TRUE(EnsureVmStopped(options, ctx));
    EXPECT_EQ(fresh.runner.pending(), 0u);
    // Call 1 is the button press, after the state query; its output belongs in the run log.
    EXPECT_EQ(fresh.runner.calls()[1].out.target, OutputTarget::Sink);
    // The step does not wait for the guest to go down.
    EXPECT_THAT(fresh.clock.sleeps(), IsEmpty());
    // "stopped" is logged as soon as the press is accepted, so the line does not prove that the
    // machine is off.
    EXPECT_THAT(freshLog.messages(),
                ElementsAre(tagged("stop VM step started"), tagged("vm zrvm1 stopped")));
  }
}

TEST_F(PowerStepTest, AButtonRefusedForAPausedOrStartingMachineIsLeftToTheRemovalStep) {
  // VirtualBox's own refusal, as controlvm prints it for a machine that is not running.
  auto refusal = [](const std::string& state) {
    return "VBoxManage: error: Invalid machine state: " + state +
           "\nVBoxManage: error: Details: code VBOX_E_INVALID_VM_STATE (0x80bb0002), component "
           "ConsoleWrap, interface IConsole, callee nsISupports\n";
  };
  struct Case {
    const char* name;
    const char* stateRead;
    std::string refusal;
    // Taken from the refusal when that names a state, otherwise from the state read earlier. In
    // the last row the read said "running" but the refusal says Paused, so the warning names
    // "paused"; the row in capitals names no state and falls back on the read.
    const char* warnedState;
  };
  const Case cases[] = {
      {"paused", "paused", refusal("Paused"), "paused"},
      {"starting", "starting", refusal("Starting"), "starting"},
      {"refusal in other letter case", "paused", "VBoxManage: error: INVALID MACHINE STATE\n",
       "paused"},
      {"paused between the read and the press", "running", refusal("Paused"), "paused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VmStepHost fresh;
    testing::CapturedLog freshLog;
    options.Logger = freshLog.logger;
    fresh.runner.expect(kShowVmInfo, 0, withState(c.stateRead));
    fresh.runner.expect(kPowerButton, 1, "", c.refusal);
    auto ctx = fresh.context();
    auto stopped = EnsureVmStopped(options, ctx);
    ASSERT_TRUE(stopped) << stopped.error().message();
    EXPECT_EQ(fresh.runner.pending(), 0u);
    EXPECT_THAT(fresh.clock.sleeps(), IsEmpty());
    EXPECT_THAT(freshLog.messages(),
                ElementsAre(tagged("stop VM step started"),
                            tagged(std::string("warning: power button refused in state ") +
                                   c.warnedState + ", leaving the power-off to the removal step")));
    // The tool's own words still reach the run log.
    EXPECT_THAT(freshLog.sink->text(), HasSubstr(c.refusal));
  }
}

TEST_F(PowerStepTest, StopOfAMachineThatIsOffOrNotRegisteredSucceeds) {
  struct Case {
    const char* name;
    int exitCode;
    std::string out;
    std::string err;
    const char* logLine;
  };
  // A saved machine is not running, so it needs no button press. The unregistered one is told
  // apart by the tool's error text, since exit code 1 alone also stands for real failures.
  const Case cases[] = {
      {"powered off", 0, withState("poweroff"), "", "vm zrvm1 already stopped"},
      {"saved", 0, withState("saved"), "", "vm zrvm1 already stopped"},
      {"not registered", 1, "", kNotFound, "vm zrvm1 not found, skip stop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VmStepHost fresh;
    testing::CapturedLog freshLog;
    options.Logger = freshLog.logger;
    fresh.runner.expect(kShowVmInfo, c.exitCode, c.out, c.err);
    auto ctx = fresh.context();
    auto stopped = EnsureVmStopped(options, ctx);
    ASSERT_TRUE(stopped) << stopped.error().message();
    EXPECT_EQ(fresh.runner.calls().size(), 1u);
    EXPECT_THAT(freshLog.messages(),
                ElementsAre(tagged("stop VM step started"), tagged(c.logLine)));
  }
}

TEST_F(PowerStepTest, StopFailuresCarryWhatRan) {
  {
    SCOPED_TRACE("state unreadable for another reason");
    const std::string notReady =
        "VBoxManage: error: The object is not ready\nVBoxManage: error: Details: code "
        "E_ACCESSDENIED (0x80070005), component SessionMachine\n";
    // Same exit code as for an unregistered machine, but without the not-found text, so the stop
    // fails and passes on the tool's words.
    host.runner.expect(kShowVmInfo, 1, "", notReady);
    auto stopped = stop();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message(), "showvminfo failed: exit status 1 (" + notReady + ")");
  }
  // Only VirtualBox's state refusal of a paused or starting machine is passed on to the
  // removal step; every other failure of the button ends the stop.
  struct Refused {
    const char* name;
    const char* stateRead;
    std::string err;
  };
  // The first row has the right refusal text, but neither the read nor the refusal says paused or
  // starting. The second has a fitting state but a different reason, and the third has no text to
  // match at all.
  const Refused refusals[] = {
      {"running machine refused", "running", "VBoxManage: error: Invalid machine state\n"},
      {"paused machine, refused for another reason", "paused",
       "VBoxManage: error: The machine 'zrvm1' is already locked for a session (or being "
       "unlocked)\n"},
      {"starting machine, tool crashed", "starting", ""},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    expectState(r.stateRead);
    host.runner.expect(kPowerButton, 1, "", r.err);
    auto stopped = stop();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message(), "controlvm zrvm1 acpipowerbutton failed: exit status 1");
  }
  EXPECT_THAT(log.sink->text(), HasSubstr("Invalid machine state"));
  // The rows share one log, so this one check shows that none of them took the path that warns and
  // carries on.
  EXPECT_THAT(log.sink->text(), ::testing::Not(HasSubstr("warning:")));
  EXPECT_EQ(host.runner.pending(), 0u);
}

}  // namespace
}  // namespace pelira
