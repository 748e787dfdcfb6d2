// Faults on demand, forced machine states, concurrent callers, and guest commands run for
// real in the guest sandbox.
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "guest_sandbox.hpp"
#include "sim_process.hpp"

namespace vboxsim::testing {
namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Every test gets its own SimHome with zrvm1 already imported, so fault rules and machine states
// left by one test cannot reach the next.
class VBoxSimFaults : public ::testing::Test {
 protected:
  void SetUp() override { sim.importZrvm1(); }
  SimRun run(const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env = {}) {
    return sim.run(args, env);
  }
  SimHome sim;
};

// With a count of 2 the first two modifyvm calls fail and the third goes through. A rule that has
// fired its full count disappears from the list instead of staying there with nothing left.
TEST_F(VBoxSimFaults, LockFaultFiresExactlyItsCountThenTheCallSucceeds) {
  auto added = run({"fault", "add", "--command", "modifyvm", "--kind", "lock", "--count", "2"});
  ASSERT_EQ(added.exitCode, 0) << added.err;
  EXPECT_EQ(added.out, "fault 1 added\n");
  for (int i = 0; i < 2; ++i) {
    auto locked = run({"modifyvm", "zrvm1", "--nic1", "nat"});
    EXPECT_EQ(locked.exitCode, 1);
    EXPECT_EQ(splitLines(locked.err).at(0),
              "VBoxManage: error: The machine 'zrvm1' is already locked for a session (or being "
              "unlocked)");
  }
  EXPECT_EQ(run({"modifyvm", "zrvm1", "--nic1", "nat"}).exitCode, 0);
  EXPECT_EQ(nlohmann::json::parse(run({"fault", "list"}).out)["rules"].size(), 0u);
}

// Each row adds a rule and uses it up with the next call. A rule without --count fires once, which
// is why the list must be empty after the loop.
TEST_F(VBoxSimFaults, EachKindAnswersWithItsRealText) {
  struct Case {
    std::vector<std::string> fault;
    std::vector<std::string> call;
    int exitCode;
    std::string firstErrorLine;
  };
  // Shared by both guestcontrol rows. The machine is never started here, so the expected texts
  // come from the rules and not from the state of the guest.
  const std::vector<std::string> guest = {
      "guestcontrol",  "zrvm1", "run",     "--username", "root", "--password",
      "KVTundrak1867", "--exe", "/bin/sh", "--",         "-c",   "true"};
  // The text depends on the command as well as the kind: "notfound" names a machine for startvm
  // and a medium file for closemedium. The "unregistervm" row fails, so zrvm1 is still registered
  // for the rows after it.
  const std::vector<Case> cases = {
      {{"--command", "startvm", "--kind", "notfound"},
       {"startvm", "zrvm1", "--type", "headless"},
       1,
       "VBoxManage: error: Could not find a registered machine named 'zrvm1'"},
      {{"--command", "unregistervm", "--kind", "lock"},
       {"unregistervm", "zrvm1", "--delete"},
       1,
       "VBoxManage: error: Cannot unregister the machine 'zrvm1' while it is locked"},
      {{"--command", "guestcontrol", "--kind", "authfail"},
       guest,
       1,
       "VBoxManage: error: Waiting for guest process failed: The specified user was not able to "
       "logon on guest"},
      {{"--command", "guestcontrol", "--kind", "guestnotready"},
       guest,
       1,
       "VBoxManage: error: Waiting for guest process failed: The guest execution service is not "
       "ready (yet)"},
      {{"--command", "list", "--match", "hdds", "--kind", "fail", "--message", "boom", "--exit",
        "3"},
       {"list", "hdds"},
       3,
       "VBoxManage: error: boom"},
      {{"--command", "closemedium", "--kind", "notfound"},
       {"closemedium", "disk", "/x/y.vdi", "--delete"},
       1,
       "VBoxManage: error: Could not find file for the medium '/x/y.vdi' (VERR_FILE_NOT_FOUND)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call[0]);
    std::vector<std::string> add = {"fault", "add"};
    add.insert(add.end(), c.fault.begin(), c.fault.end());
    ASSERT_EQ(run(add).exitCode, 0);
    auto r = run(c.call);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(splitLines(r.err).at(0), c.firstErrorLine);
  }
  // Every rule was used up by its one call; "list vms" never matched the hdds rule.
  EXPECT_EQ(nlohmann::json::parse(run({"fault", "list"}).out)["rules"].size(), 0u);
  EXPECT_EQ(run({"list", "vms"}).exitCode, 0);

  // This kind fails halfway: the name line is already on standard output when the state is asked
  // for, so a caller sees an exit status of 1 together with partial text.
  run({"fault", "add", "--command", "showvminfo", "--kind", "notready"});
  auto partial = run({"showvminfo", "zrvm1", "--machinereadable"});
  EXPECT_EQ(partial.exitCode, 1);
  EXPECT_TRUE(partial.out.starts_with("name=\"zrvm1\"\n"));  // printed before the getter failed
  EXPECT_FALSE(contains(partial.out, "VMState="));
  EXPECT_EQ(splitLines(partial.err).at(0), "VBoxManage: error: The object is not ready");
  EXPECT_TRUE(contains(partial.err, "code E_ACCESSDENIED (0x80070005), component SessionMachine"));

  // A delay rule changes no answer: the call still succeeds. The "*" makes it apply here to list,
  // which it does not name.
  run({"fault", "add", "--command", "*", "--kind", "delay", "--ms", "10"});
  EXPECT_EQ(run({"list", "vms"}).exitCode, 0);
}

TEST_F(VBoxSimFaults, ForcedStatesShowAsVirtualBoxReportsThem) {
  ASSERT_EQ(run({"fault", "set-state", "zrvm1", "aborted"}).exitCode, 0);
  auto info = run({"showvminfo", "zrvm1", "--machinereadable"}).out;
  EXPECT_TRUE(contains(info, "\nVMState=\"aborted\"\n"));
  EXPECT_EQ(run({"startvm", "zrvm1", "--type", "headless"}).exitCode, 0);  // aborted starts again

  // The machine is running after the start above, so it is powered off before the next state is
  // forced.
  run({"controlvm", "zrvm1", "poweroff"});
  auto uuidLine = run({"list", "vms"}).out;
  // The line reads "zrvm1" followed by the UUID in braces, and 36 is the length of a UUID's text.
  // It is kept for the checks below, where the name no longer finds the machine.
  std::string uuid = uuidLine.substr(uuidLine.find('{') + 1, 36);
  ASSERT_EQ(run({"fault", "set-state", "zrvm1", "inaccessible"}).exitCode, 0);
  EXPECT_EQ(run({"list", "vms"}).out, "\"<inaccessible>\" {" + uuid + "}\n");
  EXPECT_EQ(run({"showvminfo", "zrvm1", "--machinereadable"}).exitCode, 1);  // no name any more
  // Looked up by UUID, an inaccessible machine still answers, but with these two lines only, so a
  // reader cannot count on VMState being present.
  EXPECT_EQ(run({"showvminfo", uuid, "--machinereadable"}).out,
            "name=\"<inaccessible>\"\nUUID=\"" + uuid + "\"\n");
  EXPECT_EQ(run({"unregistervm", uuid}).exitCode, 0);
  EXPECT_EQ(run({"list", "vms"}).out, "");
}

// Twelve threads make two calls each against one shared home. If two callers read the same state
// and both wrote it back, one disk would be missing from the list at the end.
TEST_F(VBoxSimFaults, ConcurrentCallersNeverLoseAChange) {
  constexpr int kCallers = 12;
  std::vector<std::thread> callers;
  // Sized before the threads start and never resized, and each thread writes only its own element,
  // so no lock is needed. The -1 would show a thread that never stored a result.
  std::vector<int> codes(kCallers, -1);
  for (int i = 0; i < kCallers; ++i) {
    // The index is captured by value because the loop goes on changing it; the rest is captured by
    // reference and outlives the threads, which are joined below.
    callers.emplace_back([&, i] {
      auto disk = (sim.data() / ("d" + std::to_string(i) + ".vdi")).string();
      auto second = (sim.data() / ("e" + std::to_string(i) + ".vdi")).string();
      auto r = sim.run({"createmedium", "disk", "--filename", disk, "--size", "8"});
      auto p = sim.run({"createmedium", "disk", "--filename", second, "--size", "8"});
      // Packs both exit statuses into one number: 1 and 0 give 10, 0 and 1 give 1, and only two
      // successes give 0.
      codes[static_cast<size_t>(i)] = r.exitCode * 10 + p.exitCode;
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(codes, std::vector<int>(kCallers, 0));
  auto hdds = run({"list", "hdds"}).out;
  for (int i = 0; i < kCallers; ++i) {
    EXPECT_TRUE(contains(hdds, "d" + std::to_string(i) + ".vdi\n")) << i;
    EXPECT_TRUE(contains(hdds, "e" + std::to_string(i) + ".vdi\n")) << i;
  }
  auto log = splitLines(pelira::testing::readFile(sim.home() / "calls.jsonl"));
  int parsed = 0;
  // With exceptions turned off, a broken line parses to a discarded value, which is not an object
  // and adds 0. Two log entries written into each other would therefore make the sum smaller than
  // the number of lines.
  for (const auto& entry : log) parsed += nlohmann::json::parse(entry, nullptr, false).is_object();
  EXPECT_EQ(parsed, static_cast<int>(log.size()));
  // The callers alone make 24 entries; this is a lower bound because the list call above is logged
  // as well.
  EXPECT_GE(log.size(), static_cast<size_t>(2 * kCallers));
}

TEST_F(VBoxSimFaults, GuestCommandsRunInTheSandboxWithVBoxManageExitCodes) {
  auto reason = guestSandboxUnavailableReason();
  if (!reason.empty()) GTEST_SKIP() << "guest sandbox unavailable here: " << reason;
  // Without a boot delay the guest takes commands right after startvm, so the clock need not be
  // moved.
  run({"config", "set", "bootDelayMs", "0"});
  run({"startvm", "zrvm1", "--type", "headless"});
  auto guestRun = [&](const std::string& command) {
    return run({"guestcontrol", "zrvm1", "run", "--username", "root", "--password", "KVTundrak1867",
                "--exe", "/bin/sh", "--timeout", "60000", "--", "-c", command});
  };
  struct Case {
    std::string command;
    int exitCode;
  };
  // A failing guest command's status is moved up by 32, so 1 becomes 33 and 93 becomes 125. From
  // 94 on the result stays at 126, which means 94 and 127 cannot be told apart. A shell that kills
  // itself gives 18 instead.
  for (const auto& c : std::vector<Case>{{"exit 0", 0},
                                         {"exit 1", 33},
                                         {"exit 93", 125},
                                         {"exit 94", 126},
                                         {"exit 127", 126},
                                         {"kill -9 $$", 18}}) {
    EXPECT_EQ(guestRun(c.command).exitCode, c.exitCode) << c.command;
  }
  auto output = guestRun("echo out; echo err >&2; echo kept > /root/marker; exit 2");
  // The guest's status 2 plus 32.
  EXPECT_EQ(output.exitCode, 34);
  // What the guest command writes to its standard error also arrives on the tool's standard
  // output.
  EXPECT_EQ(output.out, "out\nerr\n");
  EXPECT_EQ(guestRun("cat /root/marker").out, "kept\n");  // guest files survive between calls
}

}  // namespace
}  // namespace vboxsim::testing
