#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/fake_process_runner.hpp"
#include "support/temp_dir.hpp"
#include "support/utf8_fs.hpp"
#include "vbox/guest_control.hpp"

namespace pelira {
namespace {

using testing::FakeProcessRunner;
using testing::TempDir;
namespace fs = pelira::testing::utf8fs;

const GuestLogin kLogin{"ruv", "pa ss'w\"rd;$x"};

std::string argAfter(const std::vector<std::string>& args, const std::string& flag) {
  auto it = std::find(args.begin(), args.end(), flag);
  if (it == args.end() || it + 1 == args.end()) return {};
  return *(it + 1);
}

// Scripts one guestcontrol call; while it runs, checks the password file and remembers
// its path.
testing::ScriptedCall guestCall(std::string* fileSeen, int exitCode, bool failToStart = false) {
  testing::ScriptedCall call = testing::anyCall(exitCode, "out\n");
  call.failToStart = failToStart;
  call.effect = [fileSeen](const ProcessRequest& request) {
    *fileSeen = argAfter(request.args, "--passwordfile");
    ASSERT_TRUE(fs::exists(*fileSeen)) << "password file missing during the call";
    EXPECT_EQ(testing::readFile(*fileSeen), kLogin.Password);
  };
  return call;
}

TEST(GuestRun, PasswordTravelsInAFileNeverInTheArguments) {
  FakeProcessRunner runner;
  std::string file;
  runner.expect(guestCall(&file, 0));
  VBoxManage tool(runner, "/usr/bin/VBoxManage");

  auto r = guestRun(tool, "zrvm1", kLogin, 60000, "test -f /x && echo OK", Output::all());

  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.text, "out\n");
  ASSERT_EQ(runner.calls().size(), 1u);
  const auto request = runner.calls()[0];
  EXPECT_EQ(request.program, "/usr/bin/VBoxManage");
  EXPECT_TRUE(request.hideWindow);
  EXPECT_TRUE(request.mergeErrIntoOut);
  EXPECT_EQ(request.args,
            (std::vector<std::string>{"guestcontrol", "zrvm1", "run", "--username", "ruv",
                                      "--passwordfile", file, "--exe", "/bin/sh", "--timeout",
                                      "60000", "--", "-c", "test -f /x && echo OK"}));
  for (const auto& arg : request.args) {
    EXPECT_EQ(arg.find(kLogin.Password), std::string::npos) << arg;
  }
  EXPECT_FALSE(fs::exists(file)) << "password file left behind";
}

TEST(GuestRun, PasswordFileRemovedWhateverTheOutcome) {
  struct Case {
    const char* name;
    int exitCode;
    bool failToStart;
    std::string want;
  };
  const Case cases[] = {
      {"guest command failed", 33, false, "exit status 33"},
      {"tool could not start", 0, true, "fork/exec VBoxManage: no such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProcessRunner runner;
    std::string file;
    runner.expect(guestCall(&file, c.exitCode, c.failToStart));
    auto r =
        guestRun(VBoxManage(runner, "VBoxManage"), "zrvm1", kLogin, 300000, "true", Output::out());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.want);
    EXPECT_FALSE(file.empty());
    EXPECT_FALSE(fs::exists(file));
  }
}

}  // namespace
}  // namespace pelira
