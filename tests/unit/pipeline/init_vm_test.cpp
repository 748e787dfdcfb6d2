#include "pipeline/steps/7_init_vm.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "pipeline/guest_payload.hpp"
#include "pipeline/guest_script/guest_script.hpp"
#include "support/temp_dir.hpp"
#include "support/utf8_fs.hpp"
#include "vm_step_fixture.hpp"

namespace pelira {
namespace {

namespace fs = pelira::testing::utf8fs;
using std::chrono::seconds;
using testing::anyCall;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::readFile;
using testing::ScriptedCall;
using testing::TempDir;
using testing::writeFile;

const std::string kPassword = "pa'ss w0rd";
const std::string kTool = "/opt/vbox/VBoxManage";
const std::string kNewId = "ruv0123456789abcdef0123456789abc";
const std::string kMarkerTest = "test -f /etc/.win-vm-init-done && echo OK || echo MISS";
const std::string kNotReady =
    "VBoxManage: error: Waiting for guest process failed: Session is not in started state\n";
const std::string kLoginRefused =
    "VBoxManage: error: The specified user was not able to logon on guest\n";
constexpr const char* kFileSeen = "<password file>";

// The guestcontrol arguments with the password file's random path replaced.
std::vector<std::string> guestArgs(const std::string& timeoutMs, const std::string& command) {
  return {"guestcontrol",   "zrvm1",   "run",   "--username", "ruv",
          "--passwordfile", kFileSeen, "--exe", "/bin/sh",    "--timeout",
          timeoutMs,        "--",      "-c",    command};
}

std::vector<std::string> masked(std::vector<std::string> args) {
  auto it = std::find(args.begin(), args.end(), "--passwordfile");
  if (it != args.end() && it + 1 != args.end()) *(it + 1) = kFileSeen;
  return args;
}

const std::vector<std::string> kShowVmInfo = {"showvminfo", "zrvm1", "--machinereadable"};

class InitVmTest : public ::testing::Test {
 protected:
  InitVmOptions options() const {
    InitVmOptions o;
    o.Logger = log.logger;
    o.InitWorkDir = workDir();
    o.VmName = "zrvm1";
    o.VmUser = "ruv";
    o.VmPassword = kPassword;
    o.VBoxManagePath = kTool;
    return o;
  }
  std::string workDir() const { return root.file("initvm"); }
  fs::path nodeIdFile() const { return fsPath(workDir()) / "node_id"; }
  fs::path initDoneFile() const { return fsPath(workDir()) / ".init_done"; }

  Result<InitVmResult> run(const InitVmOptions& o) {
    auto ctx = host.context();
    return initializeVmWith(o, ctx, [this]() -> Result<std::string> {
      ++generated;
      return kNewId;
    });
  }
  Result<InitVmResult> run() { return run(options()); }

  // The step's own messages, without the tag.
  std::vector<std::string> stepMessages() const { return log.stepMessages("initvm"); }
  std::vector<std::vector<std::string>> calls() const {
    std::vector<std::vector<std::string>> out;
    for (auto& args : host.runner.argsOfCalls()) out.push_back(masked(args));
    return out;
  }

  void TearDown() override {
    EXPECT_EQ(host.runner.pending(), 0u) << "scripted calls never made";
    for (const auto& request : host.runner.calls()) {
      EXPECT_EQ(request.program, kTool);
      for (const auto& arg : request.args) EXPECT_EQ(arg.find(kPassword), std::string::npos) << arg;
    }
    EXPECT_EQ(log.sink->text().find(kPassword), std::string::npos) << "password in the log";
  }

  TempDir root;
  testing::VmStepHost host;
  testing::CapturedLog log;
  int generated = 0;
};

TEST_F(InitVmTest, RequiredSettingsInOrder) {
  struct Case {
    const char* want;
    void (*clear)(InitVmOptions&);
  };
  const Case cases[] = {
      {"logger is required", [](InitVmOptions& o) { o = InitVmOptions{}; }},
      {"vm name is required",
       [](InitVmOptions& o) {
         o.VmName.clear();
         o.VmUser.clear();
       }},
      {"vm user is required",
       [](InitVmOptions& o) {
         o.VmUser.clear();
         o.VmPassword.clear();
       }},
      {"vm password is required",
       [](InitVmOptions& o) {
         o.VmPassword.clear();
         o.VBoxManagePath.clear();
       }},
      {"vbox manage path is required", [](InitVmOptions& o) { o.VBoxManagePath.clear(); }},
  };
  for (const auto& c : cases) {
    InitVmOptions o = options();
    c.clear(o);
    auto result = run(o);
    ASSERT_FALSE(result) << c.want;
    EXPECT_EQ(result.error().message(), c.want);
  }
  EXPECT_TRUE(host.runner.calls().empty());
  EXPECT_FALSE(fs::exists(workDir()));
}

TEST_F(InitVmTest, WorkDirThatCannotBeMadeStopsBeforeAnyGuestCommand) {
  InitVmOptions o = options();
  o.InitWorkDir.clear();
  auto empty = run(o);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "work dir ensure failed: dir path is empty");

  writeFile(root.file("blocker"), "a file");
  o.InitWorkDir = root.file("blocker") + "/initvm";
  auto blocked = run(o);
  ASSERT_FALSE(blocked);
  EXPECT_THAT(blocked.error().message(),
              ::testing::StartsWith("work dir ensure failed: create dir " + o.InitWorkDir + ": "));
  EXPECT_TRUE(host.runner.calls().empty());
}

TEST_F(InitVmTest, GuestMarkerPresentSkipsThePayloadAndWritesTheHostMarker) {
  host.runner.expect(anyCall(0, "OK\n", "stderr of the check\n"));

  auto result = run();

  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->NodeID, kNewId);
  EXPECT_EQ(calls(), (std::vector<std::vector<std::string>>{guestArgs("60000", kMarkerTest)}));
  EXPECT_EQ(readFile(nodeIdFile()), kNewId) << "no line break";
  EXPECT_EQ(readFile(initDoneFile()), kNewId);
  EXPECT_THAT(stepMessages(),
              ElementsAre("generated new node id: " + kNewId,
                          "initializing VM with node id " + kNewId, "init mark exists, skip"));
  // Standard output is only read; standard error also reaches the run log.
  EXPECT_THAT(log.sink->text(), HasSubstr("stderr of the check\n"));
  EXPECT_EQ(log.sink->text().find("OK\n"), std::string::npos);
}

TEST_F(InitVmTest, ExistingIdentifierIsReusedExactlyAsStored) {
  for (const std::string& stored : {std::string("ruvfeedface\n"), std::string(" ruv-old ")}) {
    SCOPED_TRACE(stored);
    writeFile(nodeIdFile(), stored);
    host.runner.expect(anyCall(0, "OK\n"));
    auto result = run();
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->NodeID, stored);
    EXPECT_EQ(readFile(nodeIdFile()), stored);
    EXPECT_EQ(readFile(initDoneFile()), stored);
    EXPECT_THAT(stepMessages().front(), ::testing::StartsWith("using existing node id: " + stored));
    log.sink->clear();
  }
  EXPECT_EQ(generated, 0);
}

TEST_F(InitVmTest, EmptyIdentifierFileGetsANewIdentifier) {
  writeFile(nodeIdFile(), "");
  host.runner.expect(anyCall(0, "OK\n"));
  auto result = run();
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->NodeID, kNewId);
  EXPECT_EQ(readFile(nodeIdFile()), kNewId);
  EXPECT_EQ(generated, 1);
}

TEST_F(InitVmTest, IdentifierThatCannotBeMadeOrStoredStopsTheStep) {
  // A directory where the file should be: unreadable, so a new identifier, which cannot
  // be written.
  fs::create_directories(nodeIdFile());
  auto unwritable = run();
  ASSERT_FALSE(unwritable);
  EXPECT_THAT(unwritable.error().message(), ::testing::StartsWith("write node id failed: "));

  fs::remove(nodeIdFile());
  auto ctx = host.context();
  auto noRandom = initializeVmWith(options(), ctx, []() -> Result<std::string> {
    return fail("random source failed: no entropy");
  });
  ASSERT_FALSE(noRandom);
  EXPECT_EQ(noRandom.error().message(),
            "generate node id failed: random source failed: no entropy");
  EXPECT_TRUE(host.runner.calls().empty());
  EXPECT_FALSE(fs::exists(nodeIdFile()));
}

TEST_F(InitVmTest, FreshGuestGetsTheInstallCommand) {
  host.runner.expect(anyCall(0, "MISS\n"));
  host.runner.expect(anyCall(0, "guest says hello\n", "guest warns\n"));

  auto result = run();

  ASSERT_TRUE(result) << result.error().message();
  const std::string command = buildInstallCommand(guestInitScriptTemplate(), kNewId);
  EXPECT_EQ(calls(), (std::vector<std::vector<std::string>>{guestArgs("60000", kMarkerTest),
                                                            guestArgs("300000", command)}));
  const ProcessRequest install = host.runner.calls()[1];
  EXPECT_TRUE(install.mergeErrIntoOut);
  EXPECT_TRUE(install.hideWindow);
  EXPECT_THAT(log.sink->text(), HasSubstr("guest says hello\nguest warns\n"));
  EXPECT_THAT(
      stepMessages(),
      ElementsAre("generated new node id: " + kNewId, "initializing VM with node id " + kNewId,
                  "guest cmd attempt 1: " + command, "init payload applied"));
  EXPECT_EQ(readFile(initDoneFile()), kNewId);
  EXPECT_TRUE(host.clock.sleeps().empty());
}

TEST_F(InitVmTest, LoginRefusedWhileRunningCountsAsDoneOnlyAfterARecordedSetUp) {
  struct Case {
    const char* name;
    const char* initDone;  // nullptr: no marker on the host
    bool done;
  };
  const Case cases[] = {
      {"set-up recorded for this node", kNewId.c_str(), true},
      {"nothing recorded", nullptr, false},
      {"recorded for another node", "ruv9999999999999999999999999999", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.sink->clear();
    const std::size_t before = calls().size();
    fs::remove_all(workDir());
    writeFile(nodeIdFile(), kNewId);
    if (c.initDone != nullptr) writeFile(initDoneFile(), c.initDone);
    host.runner.expect(anyCall(1, "", kLoginRefused));
    host.runner.expect(kShowVmInfo, 0, "name=\"zrvm1\"\nVMState=\"running\"\n");

    auto result = run();

    EXPECT_EQ(calls().size() - before, 2u) << "no install command";
    if (c.done) {
      ASSERT_TRUE(result) << result.error().message();
      EXPECT_THAT(stepMessages(), ::testing::Contains("guest auth failed, treat as init done"));
      EXPECT_EQ(readFile(initDoneFile()), kNewId);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message(),
                "guest refused the login of user ruv on vm zrvm1: check the vm password");
      EXPECT_EQ(fs::exists(initDoneFile()), c.initDone != nullptr);
      if (c.initDone != nullptr) {
        EXPECT_EQ(readFile(initDoneFile()), c.initDone);
      }
    }
  }
}

TEST_F(InitVmTest, LoginRefusedWhilePoweredOffIsLoggedAndTheInstallGoesAhead) {
  host.runner.expect(anyCall(1, "", kLoginRefused));
  host.runner.expect(kShowVmInfo, 0, "name=\"zrvm1\"\nVMState=\"poweroff\"\n");
  host.runner.expect(anyCall(0, ""));
  auto result = run();
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(calls().size(), 3u);
  EXPECT_EQ(calls()[2][10], "300000") << "the install command ran";
  EXPECT_THAT(stepMessages(), ::testing::Contains("check init mark failed: exit status 1"));
}

TEST_F(InitVmTest, OtherMarkerCheckFailuresAreLoggedAndTheInstallGoesAhead) {
  host.runner.expect(anyCall(1, "", "VBoxManage: error: something else broke\n"));
  host.runner.expect(anyCall(0, ""));
  auto result = run();
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(calls().size(), 2u) << "no state query without a login refusal";
  EXPECT_THAT(stepMessages(), ::testing::Contains("check init mark failed: exit status 1"));
  EXPECT_THAT(stepMessages(), ::testing::Contains("init payload applied"));
}

TEST_F(InitVmTest, GuestNotReadyIsRetriedEveryTenSeconds) {
  host.runner.expect(anyCall(0, "MISS\n"));
  host.runner.expect(anyCall(1, "", kNotReady));
  host.runner.expect(anyCall(1, "", "0xc0000005\n"));
  host.runner.expect(anyCall(0, ""));

  auto result = run();

  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(host.clock.sleeps(), (std::vector<Duration>{seconds(10), seconds(10)}));
  std::vector<std::string> attempts;
  for (const auto& m : stepMessages()) {
    if (m.starts_with("guest cmd attempt ")) attempts.push_back(m.substr(0, m.find(':')));
  }
  EXPECT_THAT(attempts,
              ElementsAre("guest cmd attempt 1", "guest cmd attempt 2", "guest cmd attempt 3"));
  auto messages = stepMessages();
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "guest cmd failed: exit status 1"), 2);
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "guest not ready, retry after 10s"), 2);
}

// Attempts go on while a pause of 10 s still ends by the deadline; then the marker is
// looked for once more.
TEST_F(InitVmTest, GuestNeverReadyGivesUpAtTheDeadline) {
  struct Case {
    Seconds limit;
    int attempts;
    std::string shown;
  };
  for (const Case& c :
       {Case{Seconds(0), 31, "5m0s"}, Case{Seconds(-1), 31, "5m0s"}, Case{Seconds(25), 3, "25s"},
        Case{Seconds(20), 3, "20s"}, Case{Seconds(5), 1, "5s"}}) {
    SCOPED_TRACE(c.shown);
    host.runner.expect(anyCall(0, "MISS\n"));
    for (int i = 0; i < c.attempts; ++i) host.runner.expect(anyCall(1, "", kNotReady));
    host.runner.expect(anyCall(0, "MISS\n"));
    InitVmOptions o = options();
    o.GuestCommandTimeout = c.limit;
    const auto sleepsBefore = host.clock.sleeps().size();

    auto result = run(o);

    ASSERT_FALSE(result);
    EXPECT_EQ(
        result.error().message(),
        "apply init payload failed: guest command timed out after " + c.shown + ": exit status 1");
    EXPECT_EQ(host.clock.sleeps().size() - sleepsBefore, static_cast<std::size_t>(c.attempts - 1));
    EXPECT_EQ(host.runner.pending(), 0u);
  }
  EXPECT_FALSE(fs::exists(initDoneFile()));
}

// Time spent inside the calls counts against the deadline too.
TEST_F(InitVmTest, SlowAttemptsUseUpTheLimit) {
  host.runner.expect(anyCall(0, "MISS\n"));
  for (int i = 0; i < 3; ++i) {
    ScriptedCall slow = anyCall(1, "", kNotReady);
    slow.effect = [this](const ProcessRequest&) { host.clock.advance(seconds(100)); };
    host.runner.expect(slow);
  }
  host.runner.expect(anyCall(0, "MISS\n"));
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "apply init payload failed: guest command timed out after 5m0s: exit status 1");
  EXPECT_EQ(host.clock.sleeps().size(), 2u);
}

TEST_F(InitVmTest, FailedInstallCommandIsDecidedByTheGuestMarker) {
  struct Case {
    const char* name;
    ScriptedCall recheck;
    bool succeeds;
  };
  const Case cases[] = {
      {"marker found", anyCall(0, "OK\n"), true},
      {"marker missing", anyCall(0, "MISS\n"), false},
      {"check fails", anyCall(1, "", "VBoxManage: error: broken\n"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(initDoneFile());
    host.runner.expect(anyCall(0, "MISS\n"));
    host.runner.expect(anyCall(2, "", "VBoxManage: error: unclassified\n"));
    host.runner.expect(c.recheck);
    const auto before = stepMessages().size();

    auto result = run();

    EXPECT_TRUE(host.clock.sleeps().empty()) << "no retry on an unclassified failure";
    if (c.succeeds) {
      ASSERT_TRUE(result) << result.error().message();
      EXPECT_EQ(result->NodeID, kNewId);
      EXPECT_EQ(stepMessages().back(),
                "init payload failed but init marker exists, treat as success");
      EXPECT_EQ(readFile(initDoneFile()), kNewId);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message(), "apply init payload failed: exit status 2");
      EXPECT_FALSE(fs::exists(initDoneFile()));
      EXPECT_EQ(stepMessages().back(), "guest cmd failed: exit status 2");
    }
    EXPECT_GT(stepMessages().size(), before);
  }
}

TEST_F(InitVmTest, HostMarkerThatCannotBeWrittenIsOnlyLogged) {
  fs::create_directories(initDoneFile() / "in-the-way");
  host.runner.expect(anyCall(0, "OK\n"));
  auto result = run();
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->NodeID, kNewId);
  EXPECT_THAT(stepMessages().back(), ::testing::StartsWith("write init success marker failed: "));
}

TEST_F(InitVmTest, PasswordTravelsInAFileTheStepRemoves) {
  std::vector<std::string> files;
  auto seeing = [&files](ScriptedCall call) {
    call.effect = [&files](const ProcessRequest& request) {
      auto it = std::find(request.args.begin(), request.args.end(), "--passwordfile");
      ASSERT_NE(it, request.args.end());
      files.push_back(*(it + 1));
      EXPECT_EQ(readFile(*(it + 1)), kPassword);
    };
    return call;
  };
  host.runner.expect(seeing(anyCall(0, "MISS\n")));
  host.runner.expect(seeing(anyCall(0, "")));
  ASSERT_TRUE(run());
  ASSERT_EQ(files.size(), 2u);
  for (const auto& f : files) EXPECT_FALSE(fs::exists(f)) << f;
}

}  // namespace
}  // namespace pelira
