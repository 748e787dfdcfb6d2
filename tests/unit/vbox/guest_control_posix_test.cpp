#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "stand_in_vboxmanage.hpp"
#include "support/fake_process_runner.hpp"
#include "vbox/guest_control.hpp"

namespace pelira {
namespace {

namespace fs = std::filesystem;

const GuestLogin kLogin{"ruv", "pa ss'w\"rd;$x"};

TEST(GuestRunPosix, PasswordFileIsOwnerOnlyWhileTheCallRuns) {
  testing::FakeProcessRunner runner;
  testing::ScriptedCall call = testing::anyCall(0, "out\n");
  bool checked = false;
  call.effect = [&checked](const ProcessRequest& request) {
    const auto flag = std::find(request.args.begin(), request.args.end(), "--passwordfile");
    ASSERT_NE(flag, request.args.end());
    struct stat st {};
    ASSERT_EQ(::stat((flag + 1)->c_str(), &st), 0) << "password file missing during the call";
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    checked = true;
  };
  runner.expect(call);
  ASSERT_TRUE(
      guestRun(VBoxManage(runner, "VBoxManage"), "zrvm1", kLogin, 1000, "true", Output::out())
          .ok());
  EXPECT_TRUE(checked);
}

using GuestRunRealTool = testing::RealToolTest;

// A real child reads the file the way VBoxManage does: by path, while the call runs.
TEST_F(GuestRunRealTool, CanReadThePasswordFile) {
  auto r = guestRun(tool, "zrvm1", kLogin, 1000, "true", Output::out());

  ASSERT_TRUE(r.ok()) << r.error().message();
  auto file = r.text.substr(0, r.text.find('|'));
  EXPECT_EQ(r.text, file + "|600|\n" + kLogin.Password);
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace pelira
