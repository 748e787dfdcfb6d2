/*
 * Checks the yes/no questions about a machine against a scripted process runner, so no real
 * VBoxManage has to be installed. A test queues the argument list it expects together with an exit
 * code and output, asks the question and compares the answer. IsVmRunning returns a plain bool
 * that folds failures into false, whereas isVmRegistered and isVmActive return a result that must
 * be tested for success before its value is read.
 */
#include "pipeline/vm_queries.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/vm_step_fakes.hpp"

namespace pelira {
namespace {

using testing::ScriptedCall;
using testing::VmStepHost;

using Args = std::vector<std::string>;

const std::string kTool = "/opt/vbox/VBoxManage";
const Args kShowVmInfo = {"showvminfo", "zrvm1", "--machinereadable"};

// VMStateChangeTime follows VMState on purpose of the format: its key begins with the same
// letters, so a loose prefix match could pick up the wrong line.
std::string withState(const std::string& state) {
  return "name=\"zrvm1\"\nCfgFile=\"/data/zrvm1/zrvm1.vbox\"\nVMState=\"" + state +
         "\"\nVMStateChangeTime=\"2024-05-01T10:00:00.000000000\"\n";
}

TEST(IsVmRunningTest, TrueOnlyWhenTheRunningListNamesTheMachine) {
  struct Case {
    const char* name;
    int exitCode;
    std::string out;
    bool running;
  };
  // The quotes are part of the match: "zrvm10" and "my-zrvm1" both contain the name but not the
  // quoted name. In the last row the machine is listed, yet exit code 1 outweighs the output.
  const Case cases[] = {
      {"listed", 0, "\"zrvm1\" {ad98b091-7850-43e2-95ee-302addb9c4f5}\n", true},
      {"listed among others", 0, "\"other\" {1}\n\"zrvm1\" {2}\n", true},
      {"nothing running", 0, "", false},
      {"only a machine whose name contains it", 0, "\"zrvm10\" {1}\n\"my-zrvm1\" {2}\n", false},
      {"tool failed", 1, "\"zrvm1\" {1}\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeProcessRunner runner;
    // Standard error carries the quoted name in the rows that expect false too, so an answer drawn
    // from that stream would fail them.
    runner.expect({"list", "runningvms"}, c.exitCode, c.out, "noise on standard error \"zrvm1\"");
    EXPECT_EQ(IsVmRunning(runner, kTool, "zrvm1"), c.running);
    ASSERT_EQ(runner.calls().size(), 1u);
    EXPECT_EQ(runner.calls()[0].program, kTool);
    EXPECT_EQ(runner.calls()[0].err.target, OutputTarget::Discard);
  }
}

TEST(IsVmRunningTest, AToolThatCannotStartGivesFalse) {
  testing::FakeProcessRunner runner;
  ScriptedCall call;
  call.expectArgs = {"list", "runningvms"};
  call.failToStart = true;
  runner.expect(call);
  EXPECT_FALSE(IsVmRunning(runner, kTool, "zrvm1"));
}

TEST(VmRegisteredTest, NeedsTheNameInQuotesWithItsLetterCase) {
  struct Case {
    std::string listing;
    bool exists;
  };
  const std::vector<Case> cases = {
      {"\"zrvm1\" {a}\n", true},
      {"\"zrvm10\" {a}\n", false},
      {"\"ZRVM1\" {a}\n", false},
      {"", false},
      {"\"<inaccessible>\" {b}\n\"zrvm1\" {a}\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listing);
    testing::FakeProcessRunner runner;
    runner.expect(Args{"list", "vms"}, 0, c.listing);
    auto exists = isVmRegistered(VBoxManage(runner, kTool), "zrvm1");
    ASSERT_TRUE(exists);
    EXPECT_EQ(*exists, c.exists);
  }
}

TEST(VmActiveTest, OtherStatesCountAsNotActive) {
  // Only the three exact spellings count; "running" as part of another word or another
  // letter case does not.
  for (const char* state : {"poweroff", "saved", "aborted", "stopping", "Running"}) {
    SCOPED_TRACE(state);
    // A new host per state keeps an unused scripted answer from leaking into the next round.
    VmStepHost fresh;
    fresh.runner.expect(kShowVmInfo, 0, withState(state));
    auto running = isVmActive(VBoxManage(fresh.runner, kTool), "zrvm1");
    ASSERT_TRUE(running);
    EXPECT_FALSE(*running);
  }
}

}  // namespace
}  // namespace pelira
