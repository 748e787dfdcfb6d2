/*
 * Drives EnsureVmDeleted with scripted VBoxManage answers and a fake clock, while the machine
 * folder is a real one in a temporary directory. The step lists the machines, polls the state
 * until the machine is off or a limit passes, forces a power-off with a second wait if needed,
 * unregisters with retries, and then removes the folder. Tests queue the answers in that order,
 * run the step, and compare the result with the log, the recorded pauses and the files left on
 * disk. The table-driven tests build a new host per case but share the fixture's options and
 * folder.
 */
#include "pipeline/steps/9_vm_removal.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/utf8_fs.hpp"
#include "support/vm_step_fakes.hpp"
#include "undeletable_folder.hpp"

namespace pelira {
namespace {

namespace fs = pelira::testing::utf8fs;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::VmStepHost;

using Args = std::vector<std::string>;

const std::string kTool = "/opt/vbox/VBoxManage";
const Args kListVms = {"list", "vms"};
const Args kShowVmInfo = {"showvminfo", "zrvm1", "--machinereadable"};
const Args kPowerOff = {"controlvm", "zrvm1", "poweroff"};
const Args kUnregister = {"unregistervm", "zrvm1", "--delete"};
// Another machine comes first, so the lookup has to go beyond the first line of the listing.
const std::string kListed = "\"other\" {0a}\n\"zrvm1\" {ad98b091-7850-43e2-95ee-302addb9c4f5}\n";
// An unregistration that fails with this text is tried again, while one that fails with "Access
// denied" is given up at once.
const std::string kLocked =
    "VBoxManage: error: Cannot unregister the machine 'zrvm1' while it is locked\n"
    "VBoxManage: error: Details: code VBOX_E_INVALID_OBJECT_STATE (0x80bb0007), component "
    "MachineWrap, interface IMachine, callee nsISupports\n";

std::string withState(const std::string& state) {
  return "name=\"zrvm1\"\nVMState=\"" + state + "\"\n";
}

std::string tagged(const std::string& message) {
  return "[step:vmimport] " + message;
}

// Builds the list of pauses the fake clock should have recorded, for example pauses(3, 5s) for
// three waits of five seconds.
std::vector<Duration> pauses(int count, Duration each) {
  return std::vector<Duration>(static_cast<std::size_t>(count), each);
}

// Member order matters here: machineFolder is initialised from data.path(), so data has to be
// declared before it. The constructor body runs after all members exist and leaves a machine
// folder ready for deletion.
class VmRemovalTest : public ::testing::Test {
 protected:
  VmRemovalTest() {
    options.Logger = log.logger;
    options.VmName = "zrvm1";
    options.VBoxManagePath = kTool;
    options.DataDir = data.str();
    testing::writeFile(machineFolder / "Logs" / "VBox.log", "log");
    // This file lies beside the machine folder, not in it, and shows whether the removal reached
    // further than it should.
    testing::writeFile(data.path() / "keep.txt", "user data");
  }

  // The options are read at the time of the call, so a test can still change them after the
  // fixture is built.
  Status run() {
    auto ctx = host.context();
    return EnsureVmDeleted(options, ctx);
  }

  // Queues the given number of successful state answers; one poll uses up one of them.
  void expectState(const std::string& state, int times = 1) {
    for (int i = 0; i < times; ++i) host.runner.expect(kShowVmInfo, 0, withState(state));
  }

  testing::CapturedLog log;
  VmStepHost host;
  testing::TempDir data;
  fs::path machineFolder = data.path() / "zrvm1";
  VmRemovalOptions options;
};

TEST_F(VmRemovalTest, UnregisteredMachineIsSkippedAndItsFolderLeftAlone) {
  host.runner.expect(kListVms, 0, "\"zrvm10\" {1}\n");

  ASSERT_TRUE(run());
  // The listing is the single call: neither a state query nor an unregistration follows for a
  // machine that is not registered.
  EXPECT_EQ(host.runner.calls().size(), 1u);
  EXPECT_TRUE(fs::exists(machineFolder / "Logs" / "VBox.log"));
  EXPECT_THAT(log.messages(), ElementsAre(tagged("deleting vm zrvm1"),
                                          tagged("vm zrvm1 does not exist, skip delete")));
}

TEST_F(VmRemovalTest, MachineAlreadyOffCostsOneQueryAndIsDeletedWithItsFolder) {
  host.runner.expect(kListVms, 0, kListed);
  expectState("poweroff");
  // The progress text arrives on standard error with exit code 0, so output on that stream alone
  // must not count as a failure.
  host.runner.expect(kUnregister, 0, "", "0%...10%...20%...100%\n");

  ASSERT_TRUE(run());
  // Nothing pending means that the scripted calls were all made, which a successful result alone
  // would not show.
  EXPECT_EQ(host.runner.pending(), 0u);
  EXPECT_THAT(host.clock.sleeps(), IsEmpty());
  EXPECT_FALSE(fs::exists(machineFolder));
  EXPECT_TRUE(fs::exists(data.path() / "keep.txt"));
  EXPECT_THAT(log.messages(),
              ElementsAre(tagged("deleting vm zrvm1"), tagged("vm zrvm1 deleted finished")));
  // The unregistration talks to the installer's own streams (made UTF-8 on the way), not
  // to the run log.
  const auto unregister = host.runner.calls().back();
  EXPECT_EQ(unregister.out.target, OutputTarget::Sink);
  EXPECT_EQ(unregister.err.target, OutputTarget::SinkAndCapture);
  EXPECT_EQ(log.sink->text().find("0%..."), std::string::npos);
}

TEST_F(VmRemovalTest, AMachineThatStopsWithinTheLimitIsPolledEveryFiveSeconds) {
  host.runner.expect(kListVms, 0, kListed);
  // Three "running" answers and one "poweroff" make four queries with three pauses between them,
  // 15 seconds on the fake clock.
  expectState("running", 3);
  expectState("poweroff");
  host.runner.expect(kUnregister);

  ASSERT_TRUE(run());
  EXPECT_EQ(host.clock.sleeps(), pauses(3, 5s));
  EXPECT_EQ(host.runner.pending(), 0u);
}

TEST_F(VmRemovalTest, APausedMachineIsPoweredOffAfterTwoMinutes) {
  host.runner.expect(kListVms, 0, kListed);
  // Queries at 0, 5, ..., 115 s; at 120 s the deadline has passed.
  expectState("paused", 24);
  host.runner.expect(kPowerOff, 0, "", "0%...100%\n");
  // The machine is off at the first query after the power-off, so the second wait adds no pause to
  // the 24 of the first, which make up 24 x 5 s = 120 s.
  expectState("poweroff");
  host.runner.expect(kUnregister);

  ASSERT_TRUE(run());
  EXPECT_EQ(host.runner.pending(), 0u);
  EXPECT_EQ(host.clock.sleeps(), pauses(24, 5s));
  EXPECT_THAT(log.messages(),
              ElementsAre(tagged("deleting vm zrvm1"),
                          tagged("vm zrvm1 graceful stop timeout: vm still running after 2m0s, "
                                 "force poweroff"),
                          tagged("vm zrvm1 deleted finished")));
  // Index 0 is the listing and 1 to 24 are the state queries, which puts the power-off at 25. A
  // change in the number of polls moves this index.
  EXPECT_EQ(host.runner.calls()[25].out.target, OutputTarget::Sink);  // poweroff: run log
  EXPECT_THAT(log.sink->text(), ::testing::HasSubstr("0%...100%"));
}

TEST_F(VmRemovalTest, AFailedQueryForcesThePowerOffAtOnce) {
  host.runner.expect(kListVms, 0, kListed);
  // An unreadable state ends the first wait without a pause, and the step goes on to the power-off
  // instead of failing.
  host.runner.expect(kShowVmInfo, 1, "", "VBoxManage: error: The object is not ready\n");
  // The power-off's own failure is not looked at: the second wait decides.
  host.runner.expect(kPowerOff, 1, "", "VBoxManage: error: Invalid machine state\n");
  expectState("poweroff");
  host.runner.expect(kUnregister);

  ASSERT_TRUE(run());
  EXPECT_THAT(host.clock.sleeps(), IsEmpty());
  // The cause of the failed wait is placed in the log line as it came, including the line break at
  // the end of the tool's message.
  EXPECT_EQ(log.messages()[1],
            tagged("vm zrvm1 graceful stop timeout: showvminfo failed: exit status 1 "
                   "(VBoxManage: error: The object is not ready\n), force poweroff"));
}

TEST_F(VmRemovalTest, AMachineThatOutlivesThePowerOffFailsTheStepAndStaysRegistered) {
  struct Case {
    const char* name;
    bool queryFailsLater;
    const char* message;
    // Both waits count: 24 pauses before the power-off and 24 after it give 48. A query that fails
    // right after the power-off ends the second wait at once, which leaves 24.
    int pausesTaken;
  };
  const Case cases[] = {
      {"still running", false, "vm failed to stop: vm still running after 2m0s", 48},
      {"state unreadable", true,
       "vm failed to stop: showvminfo failed: exit status 1 (gone wrong\n)", 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VmStepHost fresh;
    fresh.runner.expect(kListVms, 0, kListed);
    for (int i = 0; i < 24; ++i) fresh.runner.expect(kShowVmInfo, 0, withState("running"));
    fresh.runner.expect(kPowerOff, 1);
    if (c.queryFailsLater) {
      // Here the tool's text is on standard output, and it still has to show up in the error
      // message.
      fresh.runner.expect(kShowVmInfo, 1, "gone wrong\n");
    } else {
      // The second wait gets a full two minutes of its own, so it takes another 24 answers.
      for (int i = 0; i < 24; ++i) fresh.runner.expect(kShowVmInfo, 0, withState("running"));
    }
    auto ctx = fresh.context();
    auto deleted = EnsureVmDeleted(options, ctx);
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().message(), c.message);
    // No unregistration was scripted, and the error comes from the second wait: the step stops
    // before it would remove a running machine.
    EXPECT_EQ(fresh.runner.pending(), 0u);
    EXPECT_EQ(fresh.clock.sleeps(), pauses(c.pausesTaken, 5s));
  }
  EXPECT_TRUE(fs::exists(machineFolder));
}

TEST_F(VmRemovalTest, UnregistrationIsTriedThreeTimesWhileLocked) {
  struct Case {
    const char* name;
    std::vector<int> exits;  // one per attempt: 0 success, 1 locked, 2 refused otherwise
    const char* error;       // nullptr: success
    std::vector<std::string> retryLines;
    // Pauses fall between attempts only, so three attempts take two, and a refusal without a lock
    // on the first attempt takes none.
    int pausesTaken;
  };
  const Case cases[] = {
      {"locked twice, then deleted",
       {1, 1, 0},
       nullptr,
       {"vm delete locked, retrying (2/3)", "vm delete locked, retrying (3/3)"},
       2},
      {"locked three times",
       {1, 1, 1},
       "delete vm failed: exit status 1",
       {"vm delete locked, retrying (2/3)", "vm delete locked, retrying (3/3)"},
       2},
      {"refused without a lock", {2}, "delete vm failed: exit status 1", {}, 0},
      {"locked, then refused without a lock",
       {1, 2},
       "delete vm failed: exit status 1",
       {"vm delete locked, retrying (2/3)"},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A case that succeeds deletes the folder, so it is put back before the next one.
    testing::writeFile(machineFolder / "Logs" / "VBox.log", "log");
    VmStepHost fresh;
    testing::CapturedLog freshLog;
    // The options are shared by the cases; a log of its own keeps the lines of one case out of the
    // comparison for another.
    options.Logger = freshLog.logger;
    fresh.runner.expect(kListVms, 0, kListed);
    fresh.runner.expect(kShowVmInfo, 0, withState("poweroff"));
    for (int exit : c.exits) {
      // Codes 1 and 2 both become exit status 1. Only the text on standard error tells a lock from
      // another refusal, so the retry has to depend on that text.
      fresh.runner.expect(kUnregister, exit == 0 ? 0 : 1, "",
                          exit == 1 ? kLocked : "VBoxManage: error: Access denied\n");
    }
    auto ctx = fresh.context();
    auto deleted = EnsureVmDeleted(options, ctx);
    EXPECT_EQ(fresh.runner.pending(), 0u);
    EXPECT_EQ(fresh.clock.sleeps(), pauses(c.pausesTaken, 5s));
    std::vector<std::string> expected{tagged("deleting vm zrvm1")};
    for (const auto& line : c.retryLines) expected.push_back(tagged(line));
    // The closing "deleted finished" line and the removal of the folder belong to success alone;
    // after a failed unregistration the files must remain.
    if (c.error == nullptr) {
      ASSERT_TRUE(deleted) << deleted.error().message();
      EXPECT_FALSE(fs::exists(machineFolder));
      expected.push_back(tagged("vm zrvm1 deleted finished"));
    } else {
      ASSERT_FALSE(deleted);
      EXPECT_EQ(deleted.error().message(), c.error);
      EXPECT_TRUE(fs::exists(machineFolder));
    }
    EXPECT_EQ(freshLog.messages(), expected);
  }
}

TEST_F(VmRemovalTest, AFolderThatCannotBeRemovedIsOnlyAWarning) {
  // The fixture has already created the folder that this object blocks. As a local it is destroyed
  // before the fixture's members, so the block is lifted before the temporary directory goes.
  testing::UndeletableFolder held(machineFolder);
  if (!held.active()) GTEST_SKIP() << "cannot make the folder undeletable here";
  host.runner.expect(kListVms, 0, kListed);
  expectState("poweroff");
  host.runner.expect(kUnregister);

  ASSERT_TRUE(run());
  const auto messages = log.messages();
  ASSERT_EQ(messages.size(), 3u);
  // Only the beginning is compared because the rest is the system's own error text, which differs
  // between platforms.
  EXPECT_THAT(messages[1], ::testing::StartsWith(tagged("warning: cleanup vm directory failed: ")));
  EXPECT_EQ(messages[2], tagged("vm zrvm1 deleted finished"));
}

TEST_F(VmRemovalTest, WithoutADataDirNoFolderIsRemoved) {
  // An empty DataDir would otherwise make the folder relative to the working directory.
  const fs::path cwd = fs::current_path();
  // From this directory a relative "zrvm1" would be the real machine folder, so a removal by
  // mistake would be noticed below.
  fs::current_path(data.path());
  options.DataDir.clear();
  host.runner.expect(kListVms, 0, kListed);
  expectState("poweroff");
  host.runner.expect(kUnregister);

  auto deleted = run();
  // The working directory is restored before the assertions, since a failing ASSERT returns at
  // once and would leave later tests in the temporary directory.
  fs::current_path(cwd);
  ASSERT_TRUE(deleted);
  EXPECT_TRUE(fs::exists(machineFolder / "Logs" / "VBox.log"));
  EXPECT_THAT(log.messages(),
              ElementsAre(tagged("deleting vm zrvm1"), tagged("vm zrvm1 deleted finished")));
}

TEST_F(VmRemovalTest, AFailedListingEndsTheStep) {
  // Without a listing the step cannot tell whether the machine exists, so it reports an error
  // rather than treating it as absent.
  host.runner.expect(kListVms, 1, "",
                     "VBoxManage: error: Failed to create the VirtualBox object!\n");

  auto deleted = run();
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().message(),
            "list vms failed: exit status 1 (VBoxManage: error: Failed to create the VirtualBox "
            "object!\n)");
  EXPECT_TRUE(fs::exists(machineFolder));
}

}  // namespace
}  // namespace pelira
